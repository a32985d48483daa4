package toposweep.imagej;

import com.sun.jna.Memory;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.PointerByReference;
import ij.process.ColorProcessor;
import ij.process.FloatProcessor;
import ij.process.ImageProcessor;
import ij.process.ShortProcessor;
import java.awt.image.IndexColorModel;
import java.util.ArrayList;
import java.util.List;

/** One image plane analysed by the library: its objects and their contours. */
final class PlaneAnalysis {
  /** An object as the library reports it, with its number (from 1), contour and measures. */
  static final class Found {
    final int number;
    final TsLibrary.TsObject record;
    final int[] contour; // x0, y0, x1, y1, ...: pixel corners, the last point equal to the first
    final double[] measures; // the measurement table's row, in the library's column order

    Found(int number, TsLibrary.TsObject record, int[] contour, double[] measures) {
      this.number = number;
      this.record = record;
      this.contour = contour;
      this.measures = measures;
    }

    boolean dark() {
      return record.dim == 0;
    }
  }

  /** A status other than ok, with the library's text for it. */
  static final class Failure extends Exception {
    Failure(String what, TsLibrary lib, int status) {
      super(what + ": " + lib.ts_status_text(status));
    }
  }

  private PlaneAnalysis() {}

  /** Analyses `ip` (its whole plane; crop it first for a selection). */
  static List<Found> analyze(TsLibrary lib, ImageProcessor ip, Params params)
      throws Failure {
    PointerByReference image = new PointerByReference();
    int status = fromSamples(lib, ip, params, image);
    if (status != TsLibrary.TS_OK) {
      throw new Failure("the image could not be converted", lib, status);
    }
    PointerByReference result = new PointerByReference();
    try {
      status = lib.ts_analyze_image(image.getValue(), params, result);
      if (status != TsLibrary.TS_OK) throw new Failure("the analysis failed", lib, status);
      try {
        return objects(lib, result.getValue(), image.getValue(), params);
      } finally {
        lib.ts_result_free(result.getValue());
      }
    } finally {
      lib.ts_image_free(image.getValue());
    }
  }

  // The plane's samples as the command line would decode them: gray or RGB bytes, 16-bit or
  // float samples, and a colour table's colours for an 8-bit image that has one.
  private static int fromSamples(TsLibrary lib, ImageProcessor ip, Params params,
      PointerByReference image) throws Failure {
    int w = ip.getWidth(), h = ip.getHeight();
    boolean interleaved = ip instanceof ColorProcessor || ip.isColorLut();
    if (interleaved && 3L * w * h > Integer.MAX_VALUE) {
      throw new Failure("its red, green and blue samples do not fit in one Java array", lib,
          TsLibrary.TS_ERR_TOO_LARGE);
    }
    if (ip instanceof ColorProcessor) {
      return lib.ts_image_from_samples(rgbBytes((int[]) ip.getPixels()), TsLibrary.TS_SAMPLES_UINT8,
          w, h, 3, params, image);
    }
    if (ip instanceof ShortProcessor) {
      return lib.ts_image_from_samples((short[]) ip.getPixels(), TsLibrary.TS_SAMPLES_UINT16, w, h,
          1, params, image);
    }
    if (ip instanceof FloatProcessor) {
      // One sample a pixel whose mapped value is the level, as a float file is read.
      return lib.ts_image_from_samples((float[]) ip.getPixels(), TsLibrary.TS_SAMPLES_FLOAT32, w,
          h, 0, params, image);
    }
    byte[] pixels = (byte[]) ip.getPixels();
    if (ip.isColorLut()) {
      return lib.ts_image_from_samples(lutBytes(pixels, (IndexColorModel) ip.getColorModel()),
          TsLibrary.TS_SAMPLES_UINT8, w, h, 3, params, image);
    }
    return lib.ts_image_from_samples(pixels, TsLibrary.TS_SAMPLES_UINT8, w, h, 1, params, image);
  }

  private static byte[] rgbBytes(int[] rgb) {
    byte[] out = new byte[rgb.length * 3];
    for (int i = 0, k = 0; i < rgb.length; i++, k += 3) {
      int c = rgb[i];
      out[k] = (byte) (c >> 16);
      out[k + 1] = (byte) (c >> 8);
      out[k + 2] = (byte) c;
    }
    return out;
  }

  private static byte[] lutBytes(byte[] indices, IndexColorModel lut) {
    int size = lut.getMapSize();
    byte[] r = new byte[256], g = new byte[256], b = new byte[256];
    lut.getReds(r);
    lut.getGreens(g);
    lut.getBlues(b);
    byte[] out = new byte[indices.length * 3];
    for (int i = 0, k = 0; i < indices.length; i++, k += 3) {
      int v = Math.min(indices[i] & 0xff, size - 1);
      out[k] = r[v];
      out[k + 1] = g[v];
      out[k + 2] = b[v];
    }
    return out;
  }

  private static List<Found> objects(TsLibrary lib, Pointer result, Pointer image,
      Params params) throws Failure {
    int count = (int) lib.ts_result_objects(result, null, 0);
    List<Found> found = new ArrayList<>(count);
    if (count == 0) return found;
    int columns = (int) lib.ts_measure_column_count();
    double[] table = new double[count * columns];
    int status = lib.ts_result_measure(result, image, params, table, table.length);
    if (status != TsLibrary.TS_OK) {
      throw new Failure("the objects could not be measured", lib, status);
    }
    int size = new TsLibrary.TsObject().size();
    Memory buffer = new Memory((long) size * count);
    lib.ts_result_objects(result, buffer, count);
    for (int i = 0; i < count; i++) {
      TsLibrary.TsObject o = new TsLibrary.TsObject(buffer.share((long) i * size));
      o.read();
      int[] contour = new int[2 * o.point_count];
      if (o.point_count > 0) lib.ts_result_contour(result, i, contour, o.point_count);
      double[] row = java.util.Arrays.copyOfRange(table, i * columns, (i + 1) * columns);
      found.add(new Found(i + 1, o, contour, row));
    }
    return found;
  }
}
