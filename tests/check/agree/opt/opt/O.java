package opt;

public class O {
  public static String hello() {
    return "Hello from opt";
  }
}
