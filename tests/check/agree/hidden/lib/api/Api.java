package lib.api;

public class Api {
  public static String hello() {
    return "Hello from lib.api";
  }
}
