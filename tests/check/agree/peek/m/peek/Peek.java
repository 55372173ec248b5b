package m.peek;

public class Peek {
  public static String hello() {
    return lib.impl.Impl.hello();
  }
}
