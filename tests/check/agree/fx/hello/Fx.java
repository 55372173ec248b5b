package hello;

import javafx.application.Application;
import javafx.application.Platform;
import javafx.stage.Stage;

public class Fx extends Application {
  @Override
  public void start(Stage stage) {
    Platform.exit();
  }

  public static void main(String[] args) {
    launch(Fx.class, args);
  }
}
