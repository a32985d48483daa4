package toposweep.imagej;

import com.sun.jna.Native;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;

/**
 * Finds and loads the shared library: the system property toposweep.library, else the
 * environment variable TOPOSWEEP_LIBRARY, else the library of the prefix the jar is installed
 * in (its real path, so a symbolic link from a plugins folder counts), else the library of the
 * prefix the jar was built for.
 */
final class LibraryFinder {
  static final String PROPERTY = "toposweep.library";
  static final String VARIABLE = "TOPOSWEEP_LIBRARY";

  private static TsLibrary loaded;

  private LibraryFinder() {}

  /** The loaded library; throws IllegalStateException naming every place looked at. */
  static synchronized TsLibrary load() {
    if (loaded != null) return loaded;
    List<String> looked = new ArrayList<>();
    for (String path : candidates()) {
      looked.add(path);
      if (!new File(path).isFile()) continue;
      try {
        loaded = Native.load(path, TsLibrary.class);
        return loaded;
      } catch (UnsatisfiedLinkError e) {
        looked.set(looked.size() - 1, path + " (" + e.getMessage() + ")");
      }
    }
    StringBuilder text = new StringBuilder("The toposweep library was not found. Looked at:");
    for (String path : looked) text.append("\n  ").append(path);
    text.append("\nSet the Java property -D" + PROPERTY + "=PATH or the environment variable "
        + VARIABLE + " to the library file.");
    throw new IllegalStateException(text.toString());
  }

  /** The places looked at, in order; an override given is the only one. */
  static List<String> candidates() {
    List<String> paths = new ArrayList<>();
    String property = System.getProperty(PROPERTY);
    String variable = System.getenv(VARIABLE);
    if (property != null && !property.isEmpty()) {
      paths.add(property);
      return paths;
    }
    if (variable != null && !variable.isEmpty()) {
      paths.add(variable);
      return paths;
    }
    Properties install = installProperties();
    File jar = jarFile();
    if (jar != null) {
      File dir = jar.getParentFile();
      paths.add(new File(dir, install.getProperty("from_jar_dir", "")).toPath().normalize()
          .toString());
    }
    String built = install.getProperty("installed", "");
    if (!built.isEmpty() && !paths.contains(built)) paths.add(built);
    return paths;
  }

  private static Properties installProperties() {
    Properties p = new Properties();
    try (InputStream in = LibraryFinder.class.getResourceAsStream("install.properties")) {
      if (in != null) p.load(in);
    } catch (IOException e) {
      // Without the file only the overrides are looked at.
    }
    return p;
  }

  // The jar this class came from, with symbolic links resolved; null when not from a file.
  private static File jarFile() {
    try {
      java.security.CodeSource source = LibraryFinder.class.getProtectionDomain().getCodeSource();
      if (source == null || source.getLocation() == null) return null;
      return new File(source.getLocation().toURI()).getCanonicalFile();
    } catch (URISyntaxException | IOException | IllegalArgumentException | SecurityException e) {
      return null;
    }
  }
}
