module lib.hidden {
  exports lib.api;
}
