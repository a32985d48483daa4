package toposweep.imagej;

import ij.measure.ResultsTable;
import java.awt.Rectangle;
import java.util.Arrays;
import java.util.List;

/**
 * Rows of the Results table: the library's measurement columns, named by the library, then the
 * pixel size and unit, as the command line's CSV has them.
 */
final class ObjectRows {
  // Columns in pixel coordinates of the analysed plane, moved by a selection's corner.
  private static final List<String> X_COLUMNS =
      Arrays.asList("centroid_x", "bbox_min_x", "bbox_max_x");
  private static final List<String> Y_COLUMNS =
      Arrays.asList("centroid_y", "bbox_min_y", "bbox_max_y");

  private final ResultsTable rt;
  private final boolean slices;
  private final String[] names;
  private final int[] forms;
  private final double pixelSize;
  private final String unit;

  ObjectRows(TsLibrary lib, ResultsTable rt, boolean slices, double pixelSize, String unit) {
    this.rt = rt;
    this.slices = slices;
    this.pixelSize = pixelSize;
    this.unit = unit;
    int n = (int) lib.ts_measure_column_count();
    names = new String[n];
    forms = new int[n];
    for (int c = 0; c < n; c++) {
      names[c] = lib.ts_measure_column_name(c);
      forms[c] = lib.ts_measure_column_form(c);
    }
  }

  /** One row: the ROI's name as its label, the slice of a stack, then the columns. */
  void add(String label, int slice, PlaneAnalysis.Found f, Rectangle box) {
    rt.incrementCounter();
    rt.addLabel(label);
    if (slices) rt.addValue("slice", slice);
    for (int c = 0; c < names.length; c++) {
      double v = f.measures[c];
      if (forms[c] == TsLibrary.TS_COLUMN_KIND) {
        rt.addValue(names[c], v == 0 ? "dark" : "light");
        continue;
      }
      if (X_COLUMNS.contains(names[c])) v += box.x;
      if (Y_COLUMNS.contains(names[c])) v += box.y;
      rt.addValue(names[c], v);
    }
    rt.addValue("pixel_size", pixelSize);
    rt.addValue("unit", unit);
  }

  /** The value of a named column of an object's row (in plane coordinates); NaN for none. */
  double value(PlaneAnalysis.Found f, String column) {
    int c = Arrays.asList(names).indexOf(column);
    return c < 0 ? Double.NaN : f.measures[c];
  }
}
