import ij.IJ;
import ij.gui.GenericDialog;
import ij.plugin.frame.Recorder;
import java.awt.Button;
import java.awt.Checkbox;
import java.awt.Choice;
import java.awt.TextField;
import java.awt.event.ActionEvent;

/**
 * Runs Find Objects as a user would with the macro recorder open: the command from the menu
 * (ImageJ's own command runner, which records it), its dialog filled in and OK pressed, and
 * returns the recorder's text. Called from a test macro: call("RecordFindObjects.record",
 * "NUMBERS;CHOICES;CHECKBOXES"), each a comma-separated list in the dialog's field order
 * (checkboxes as true or false).
 */
public class RecordFindObjects {
  public static String record(String settings) throws InterruptedException {
    String[] parts = settings.split(";", -1);
    Recorder recorder = new Recorder();
    IJ.doCommand("Find Objects...");
    GenericDialog gd = null;
    for (int i = 0; i < 600 && (gd = GenericDialog.getInstance()) == null; i++) Thread.sleep(50);
    if (gd == null) return "no dialog appeared";
    for (int i = 0; i < 100 && !gd.isShowing(); i++) Thread.sleep(50);
    fill(gd, parts);
    Button ok = gd.getButtons()[0];
    gd.actionPerformed(new ActionEvent(ok, ActionEvent.ACTION_PERFORMED, ok.getLabel()));
    for (int i = 0; i < 600 && !recorder.getText().contains("Find Objects"); i++) Thread.sleep(50);
    String text = recorder.getText();
    recorder.close();
    return text;
  }

  private static void fill(GenericDialog gd, String[] parts) {
    String[] numbers = parts[0].split(",");
    for (int i = 0; i < numbers.length; i++)
      ((TextField) gd.getNumericFields().get(i)).setText(numbers[i]);
    String[] choices = parts[1].split(",");
    for (int i = 0; i < choices.length; i++) ((Choice) gd.getChoices().get(i)).select(choices[i]);
    String[] boxes = parts[2].split(",");
    for (int i = 0; i < boxes.length; i++)
      ((Checkbox) gd.getCheckboxes().get(i)).setState(Boolean.parseBoolean(boxes[i]));
  }
}
