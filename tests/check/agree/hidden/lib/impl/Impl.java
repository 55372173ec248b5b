package lib.impl;

public class Impl {
  public static String hello() {
    return "Hello from lib.impl, which lib.hidden does not export";
  }
}
