// Calls m.peek, whose class uses a package its module does not export.
public class Main {
  public static void main(String[] args) {
    System.out.println(m.peek.Peek.hello());
  }
}
