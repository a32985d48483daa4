package toposweep.imagej;

/**
 * Prints the byte offset of every field of the structures mirrored from the C header, and their
 * sizes, one "struct.field offset" line each, for comparison with the C compiler's layout.
 */
public final class Layout {
  private Layout() {}

  public static void main(String[] args) {
    Params p = new Params();
    for (String f : p.getClass().getAnnotation(com.sun.jna.Structure.FieldOrder.class).value()) {
      if (!f.equals("reserved_tail")) System.out.println("ts_params." + f + " " + p.offsetOf(f));
    }
    System.out.println("ts_params room " + p.size());
    TsLibrary.TsObject o = new TsLibrary.TsObject();
    for (String f : o.getClass().getAnnotation(com.sun.jna.Structure.FieldOrder.class).value())
      System.out.println("ts_object." + f + " " + o.offsetOf(f));
    System.out.println("ts_object size " + o.size());
  }
}
