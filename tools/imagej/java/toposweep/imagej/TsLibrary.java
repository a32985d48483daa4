package toposweep.imagej;

import com.sun.jna.Library;
import com.sun.jna.Memory;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;
import com.sun.jna.ptr.PointerByReference;

/** The library's ts_ functions as JNA maps them (toposweep/toposweep.h). */
public interface TsLibrary extends Library {
  int TS_OK = 0;
  int TS_ERR_TOO_LARGE = 5;
  int TS_SAMPLES_UINT8 = 0;
  int TS_SAMPLES_UINT16 = 1;
  int TS_SAMPLES_FLOAT32 = 2;
  int TS_COLUMN_KIND = 2;
  int TS_COLUMN_FLAG = 3;

  /** ts_object: the 13 record fields, then contour_unclosed. */
  @Structure.FieldOrder({"birth_level", "dim", "last_level", "area", "moment_x", "moment_y",
      "length", "sum_area", "sum_moment_x", "sum_moment_y", "peak_level", "corners",
      "point_count", "contour_unclosed"})
  class TsObject extends Structure {
    public int birth_level, dim, last_level;
    public long area, moment_x, moment_y;
    public int length;
    public long sum_area, sum_moment_x, sum_moment_y;
    public int peak_level, corners, point_count, contour_unclosed;

    public TsObject() {}

    public TsObject(Pointer p) {
      super(p);
    }

    public int offsetOf(String field) {
      return fieldOffset(field);
    }
  }

  String ts_status_text(int status);

  String ts_version();

  void ts_params_init(Params params);

  int ts_image_from_samples(byte[] samples, int type, int width, int height, int channels,
      Params params, PointerByReference image);

  int ts_image_from_samples(short[] samples, int type, int width, int height, int channels,
      Params params, PointerByReference image);

  int ts_image_from_samples(float[] samples, int type, int width, int height, int channels,
      Params params, PointerByReference image);

  void ts_image_free(Pointer image);

  int ts_analyze_image(Pointer image, Params params, PointerByReference result);

  long ts_result_objects(Pointer result, Pointer buffer, long capacity);

  long ts_result_contour(Pointer result, long index, int[] buffer, long capacity);

  void ts_result_free(Pointer result);

  long ts_measure_column_count();

  String ts_measure_column_name(long column);

  int ts_measure_column_form(long column);

  int ts_result_measure(Pointer result, Pointer image, Params params, double[] buffer,
      long capacity);
}
