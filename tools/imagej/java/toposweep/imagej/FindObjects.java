package toposweep.imagej;

import ij.IJ;
import ij.ImagePlus;
import ij.ImageStack;
import ij.Macro;
import ij.WindowManager;
import ij.gui.GenericDialog;
import ij.gui.Overlay;
import ij.gui.PointRoi;
import ij.gui.PolygonRoi;
import ij.gui.Roi;
import ij.macro.Interpreter;
import ij.measure.Calibration;
import ij.measure.ResultsTable;
import ij.plugin.PlugIn;
import ij.plugin.frame.RoiManager;
import ij.process.ImageProcessor;
import java.awt.Color;
import java.awt.GraphicsEnvironment;
import java.awt.Rectangle;
import java.util.List;

/**
 * Plugins > Toposweep > Find Objects...: the library's analysis of the current image or
 * selection, slice by slice, into the Results table and the ROI Manager.
 */
public class FindObjects implements PlugIn {
  static final String TITLE = "Find Objects";
  // The rules' choice (and the stable outline place) when the library has them.
  static final boolean RULES_KNOWN = Params.has("rules");
  static final String[] OUTLINES = RULES_KNOWN ? new String[] {"start", "half", "end", "stable"}
                                               : new String[] {"start", "half", "end"};
  static final String[] KINDS = {"both", "dark", "light"};
  static final String[] RULES = {"lineage", "host"};
  static final int[] RULE_CODES = {1, 0}; // ts_rules of RULES
  static final String[] LEVELS = {"auto", "stretch", "high-byte"};
  static final int[] LEVEL_CODES = {3, 1, 0}; // ts_levels of LEVELS
  static final String[] BANDS = {"gray", "red", "green", "blue"};
  static final Color DARK = new Color(255, 140, 0);
  static final Color LIGHT = new Color(0, 120, 255);

  /** The dialog's choices; the defaults are the command line's (lineage rules, stable). */
  static final class Settings {
    double minArea, minLifetime, roundness, minVolume;
    int outline = RULES_KNOWN ? 3 : 0, rules, kinds, levels, band;
    boolean outermost, excludeBorder, overlay, clear = true, pixelUnits;
  }

  // The last choices made in the dialog, offered again (not used by macros).
  private static final Settings remembered = new Settings();

  @Override
  public void run(String arg) {
    ImagePlus imp = WindowManager.getCurrentImage();
    if (imp == null) {
      fail("There is no image open.");
      return;
    }
    TsLibrary lib;
    try {
      lib = LibraryFinder.load();
    } catch (IllegalStateException e) {
      fail(e.getMessage());
      return;
    }
    Settings s = ask(imp);
    if (s == null) return;
    try {
      analyze(lib, imp, s);
    } catch (PlaneAnalysis.Failure e) {
      fail(imp.getTitle() + ": " + e.getMessage());
    }
  }

  /**
   * Reports an error in ImageJ's way and aborts a running macro with it. Without an ImageJ
   * window (a -batch run) the message goes to the log, which is standard output there, since a
   * dialog would wait for a click that never comes.
   */
  static void fail(String message) {
    if (IJ.getInstance() == null) {
      IJ.log(TITLE + ": " + message);
    } else {
      IJ.error(TITLE, message);
    }
    Interpreter macro = Interpreter.getInstance();
    if (macro != null) {
      macro.abortMacro();
    } else if (Macro.getOptions() != null) {
      Macro.abort(); // a plugin running the command with options
    }
  }

  // The dialog; null when cancelled.
  private static Settings ask(ImagePlus imp) {
    boolean macro = Macro.getOptions() != null;
    Settings d = macro ? new Settings() : remembered;
    Calibration cal = imp.getCalibration();
    boolean calibrated = cal.scaled() && cal.pixelWidth == cal.pixelHeight;
    String area = calibrated ? cal.getUnit() + "^2" : "pixels";
    int digits = calibrated ? 3 : 0;
    GenericDialog gd = new GenericDialog(TITLE);
    gd.addNumericField("Min_area", d.minArea, digits, 10, area);
    gd.addNumericField("Min_lifetime", d.minLifetime, 0, 10, "levels");
    gd.addNumericField("Roundness", d.roundness, 0, 10, "% (a lone pixel 157)");
    gd.addNumericField("Min_volume", d.minVolume, digits, 10, area + " x levels");
    gd.addChoice("Outline", OUTLINES, OUTLINES[d.outline]);
    if (RULES_KNOWN) gd.addChoice("Rules", RULES, RULES[d.rules]);
    gd.addChoice("Kinds", KINDS, KINDS[d.kinds]);
    gd.addChoice("Levels", LEVELS, LEVELS[d.levels]);
    gd.addChoice("Band", BANDS, BANDS[d.band]);
    gd.addCheckbox("Outermost", d.outermost);
    gd.addCheckbox("Exclude_border", d.excludeBorder);
    gd.addCheckbox("Overlay", d.overlay);
    gd.addCheckbox("Clear_results", d.clear);
    if (calibrated) gd.addCheckbox("Pixel_units", d.pixelUnits);
    gd.addMessage("Filters of 0 switch off. Stacks: every slice in turn.");
    gd.showDialog();
    if (gd.wasCanceled()) return null;
    Settings s = macro ? d : remembered;
    s.minArea = gd.getNextNumber();
    s.minLifetime = gd.getNextNumber();
    s.roundness = gd.getNextNumber();
    s.minVolume = gd.getNextNumber();
    s.outline = gd.getNextChoiceIndex();
    if (RULES_KNOWN) s.rules = gd.getNextChoiceIndex();
    s.kinds = gd.getNextChoiceIndex();
    s.levels = gd.getNextChoiceIndex();
    s.band = gd.getNextChoiceIndex();
    s.outermost = gd.getNextBoolean();
    s.excludeBorder = gd.getNextBoolean();
    s.overlay = gd.getNextBoolean();
    s.clear = gd.getNextBoolean();
    s.pixelUnits = calibrated && gd.getNextBoolean();
    if (gd.invalidNumber()) {
      fail("A filter is not a number.");
      return null;
    }
    return s;
  }

  /** The library's parameters for the settings, the areas in pixels of `imp`. */
  static Params params(TsLibrary lib, ImagePlus imp, Settings s) {
    Params p = new Params();
    lib.ts_params_init(p);
    p.read();
    Calibration cal = imp.getCalibration();
    double pixelArea = calibrated(imp, s) ? cal.pixelWidth * cal.pixelHeight : 1;
    p.min_area = pixels(s.minArea / pixelArea);
    p.min_lifetime = pixels(s.minLifetime);
    p.roundness_limit = pixels(s.roundness);
    p.min_volume = pixels(s.minVolume / pixelArea);
    p.outline_at = s.outline;
    p.outermost = s.outermost ? 1 : 0;
    p.exclude_border = s.excludeBorder ? 1 : 0;
    p.levels = LEVEL_CODES[s.levels];
    p.band = s.band;
    if (RULES_KNOWN) p.writeField("rules", RULE_CODES[s.rules]);
    p.pixel_size = calibrated(imp, s) ? cal.pixelWidth : 1;
    p.write();
    return p;
  }

  /**
   * Whether filters and measures are in the image's unit: a calibration with square pixels (the
   * library's measures take one pixel size), unless pixel units are asked for.
   */
  static boolean calibrated(ImagePlus imp, Settings s) {
    Calibration cal = imp.getCalibration();
    return cal.scaled() && !s.pixelUnits && cal.pixelWidth == cal.pixelHeight;
  }

  // The least whole number at or above v (a filter met by every value from v on), within int.
  private static int pixels(double v) {
    if (!(v > 0)) return 0;
    double up = Math.ceil(v - 1e-9 * Math.max(1, v));
    return up >= Integer.MAX_VALUE ? Integer.MAX_VALUE : (int) up;
  }

  private static void analyze(TsLibrary lib, ImagePlus imp, Settings s)
      throws PlaneAnalysis.Failure {
    Params params = params(lib, imp, s);
    Roi selection = imp.getRoi();
    if (selection != null && !selection.isArea()) selection = null;
    Rectangle box = selection == null ? new Rectangle(0, 0, imp.getWidth(), imp.getHeight())
        : selection.getBounds().intersection(new Rectangle(0, 0, imp.getWidth(), imp.getHeight()));
    if (box.isEmpty()) {
      fail("The selection lies outside the image.");
      return;
    }
    Roi mask = selection != null && selection.getType() != Roi.RECTANGLE ? selection : null;
    ImageStack stack = imp.getStack();
    int slices = stack.getSize();
    ResultsTable rt = ResultsTable.getResultsTable();
    RoiManager rm = roiManager();
    if (s.clear) {
      rt.reset();
      rm.reset();
    }
    Overlay overlay = s.overlay ? new Overlay() : null;
    String unit = calibrated(imp, s) ? imp.getCalibration().getUnit() : "px";
    ObjectRows rows = new ObjectRows(lib, rt, slices > 1, params.pixel_size, unit);
    for (int n = 1; n <= slices; n++) {
      IJ.showStatus(TITLE + ": slice " + n + "/" + slices);
      IJ.showProgress(n - 1, slices);
      ImageProcessor ip = stack.getProcessor(n);
      if (selection != null) {
        ip.setRoi(box);
        ip = ip.crop();
      }
      List<PlaneAnalysis.Found> found = PlaneAnalysis.analyze(lib, ip, params);
      for (PlaneAnalysis.Found f : found) {
        if (!keep(f, s, rows, box, mask)) continue;
        String name = (slices > 1 ? String.format("%04d-", n) : "")
            + String.format("%04d-%s", f.number, f.dark() ? "dark" : "light");
        rows.add(name, n, f, box);
        Roi roi = outline(f, rows, box, name);
        if (slices > 1) place(roi, imp, n);
        rm.addRoi(roi);
        // The manager names a ROI with a slice position by its place; ours names the object.
        if (slices > 1) rm.rename(rm.getCount() - 1, name);
        if (overlay != null) overlay.add((Roi) roi.clone());
      }
    }
    IJ.showProgress(1.0);
    if (overlay != null) imp.setOverlay(overlay);
    rt.show("Results");
    IJ.showStatus(TITLE + ": " + rt.size() + " objects");
  }

  // Whether an object passes the plugin's own choices: its kind, and a selection that is not a
  // rectangle (its centroid inside).
  private static boolean keep(PlaneAnalysis.Found f, Settings s, ObjectRows rows, Rectangle box,
      Roi mask) {
    if (s.kinds == 1 && !f.dark() || s.kinds == 2 && f.dark()) return false;
    if (mask == null) return true;
    double x = rows.value(f, "centroid_x"), y = rows.value(f, "centroid_y");
    return !Double.isNaN(x) && mask.containsPoint(x + box.x + 0.5, y + box.y + 0.5);
  }

  // The object's outline as a traced selection in image coordinates; a point at its centroid
  // for an object too small for a contour.
  private static Roi outline(PlaneAnalysis.Found f, ObjectRows rows, Rectangle box, String name) {
    Roi roi;
    int n = f.contour.length / 2 - 1; // the closing point repeats the first
    if (n >= 3) {
      int[] xs = new int[n], ys = new int[n];
      for (int i = 0; i < n; i++) {
        xs[i] = f.contour[2 * i] + box.x;
        ys[i] = f.contour[2 * i + 1] + box.y;
      }
      roi = new PolygonRoi(xs, ys, n, Roi.TRACED_ROI);
    } else {
      double x = rows.value(f, "centroid_x"), y = rows.value(f, "centroid_y");
      roi = new PointRoi(box.x + 0.5 + (Double.isNaN(x) ? 0 : x),
          box.y + 0.5 + (Double.isNaN(y) ? 0 : y));
    }
    roi.setName(name);
    roi.setStrokeColor(f.dark() ? DARK : LIGHT);
    return roi;
  }

  // Puts a ROI on stack image n: its channel, slice and frame in a hyperstack.
  private static void place(Roi roi, ImagePlus imp, int n) {
    if (imp.isHyperStack()) {
      int[] pos = imp.convertIndexToPosition(n);
      roi.setPosition(pos[0], pos[1], pos[2]);
    } else {
      roi.setPosition(n);
    }
  }

  // The ROI Manager a macro's roiManager() sees: the batch mode's own in a batch macro, a
  // hidden one without a display, else the window (opened when needed).
  private static RoiManager roiManager() {
    RoiManager rm = RoiManager.getInstance();
    if (rm != null) return rm;
    if (Interpreter.isBatchMode()) return Interpreter.getBatchModeRoiManager();
    if (GraphicsEnvironment.isHeadless()) return new RoiManager(true);
    return new RoiManager();
  }
}
