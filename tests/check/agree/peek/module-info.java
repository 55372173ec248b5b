// Requires lib.hidden and uses its package lib.impl, which lib.hidden does not export: compiled
// with --add-exports, which the launcher does not give Java.
module m.peek {
  requires lib.hidden;
  exports m.peek;
}
