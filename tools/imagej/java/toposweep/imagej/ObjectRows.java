package toposweep.imagej;

import com.sun.jna.Structure;
import ij.measure.ResultsTable;
import java.awt.Rectangle;
import java.util.List;

/** Rows of the Results table: the command line's CSV columns, one row per object. */
final class ObjectRows {
  // The record's fields in file order, from the structure that mirrors ts_object.
  static final List<String> FIELDS = java.util.Arrays.asList(
      TsLibrary.TsObject.class.getAnnotation(Structure.FieldOrder.class).value());

  private final ResultsTable rt;
  private final boolean slices;

  ObjectRows(ResultsTable rt, boolean slices) {
    this.rt = rt;
    this.slices = slices;
  }

  /** One row: the ROI's name as its label, the slice of a stack, then the CSV's columns. */
  void add(String name, int slice, PlaneAnalysis.Found f, Rectangle box) {
    rt.incrementCounter();
    rt.addLabel(name);
    if (slices) rt.addValue("slice", slice);
    TsLibrary.TsObject o = f.record;
    for (String field : FIELDS) {
      if (field.equals("contour_unclosed")) continue; // not a column of the CSV
      rt.addValue(field, ((Number) o.readField(field)).doubleValue());
    }
    double[] c = centroid(o);
    rt.addValue("centroid_x", c[0]);
    rt.addValue("centroid_y", c[1]);
  }

  /** Centroid of an object from its first moments over its area; NaN for an empty area. */
  static double[] centroid(TsLibrary.TsObject o) {
    if (o.area == 0) return new double[] {Double.NaN, Double.NaN};
    return new double[] {(double) o.moment_x / o.area, (double) o.moment_y / o.area};
  }
}
