module lib.split {
  exports app;
}
