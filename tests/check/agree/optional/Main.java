// Uses opt.O where it is there, and does without it where it is not.
public class Main {
  public static void main(String[] args) {
    try {
      System.out.println(opt.O.hello());
    } catch (NoClassDefFoundError absent) {
      System.out.println("Hello without opt");
    }
  }
}
