package wrap;

public class Main {
  public static void main(String[] args) {
    hello.Fx.main(args);
  }
}
