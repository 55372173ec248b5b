// Uses lib.hidden without requiring it: compiled with --add-reads, which the launcher does not
// give Java.
module m.user {}
