/*
 * Turns an analysis result and its image into text and picture formats: CSV and JSON pieces, PGM,
 * PNG, JPEG and PPM, base64 and a readable summary. Larger outputs go piece by piece to a Sink,
 * whose false return stops the writing; Chunks gathers text in front of it, and the
 * string-returning variants use a sink that appends to a string. Object i of Objects and contour i
 * of the result belong together, so the list's order must not change between them. The libpng and
 * libjpeg errors come back by longjmp and end as false or an empty string.
 */
#include "outputs.h"

#include "object_fields.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <string_view>
#include <vector>

namespace cli {

std::vector<ts_object> Objects(const ts_result* r) {
  // The library is called twice: with a null buffer it only gives the count, which sizes the
  // vector that the second call fills.
  std::vector<ts_object> objects(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, objects.data(), objects.size());
  return objects;
}

const char* OutlineAtName(int32_t outline_at) {
  constexpr int32_t count = std::size(kOutlineAtNames);
  // An index outside the name table gives "?" instead of reading past the array.
  return outline_at >= 0 && outline_at < count ? kOutlineAtNames[outline_at] : "?";
}

namespace {

// Centroid from the first moments over the area; NaN for an empty area.
double Centroid(int64_t moment, int64_t area) {
  return area == 0 ? NAN : static_cast<double>(moment) / static_cast<double>(area);
}

std::string Number(double v) {
  if (std::isnan(v)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Length of the valid UTF-8 sequence at s[at], or 0 when the bytes there
// are not one (overlong forms, surrogates and code points past U+10FFFF
// included).
size_t Utf8Length(const std::string& s, size_t at) {
  // Cast to unsigned, because a plain char may be signed and bytes from 0x80 up would then compare
  // as negative.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char b = byte(0);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    // Only the second byte's range depends on the lead byte. After E0 a second byte under A0 would
    // be an overlong form, and after ED one over 9F a surrogate; F0 and F4 below likewise bar
    // overlong forms and code points past U+10FFFF.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // Lands here for ASCII, stray continuation bytes (80 to BF), and C0, C1 and F5 to FF, which
    // start no valid sequence. Callers therefore handle ASCII before they ask.
    return 0;
  }
  // The size test must come first: it keeps byte(1) and the loop below from reading past the end
  // when a sequence is cut short.
  if (at + n > s.size() || byte(1) < lo || byte(1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t n = Utf8Length(s, i)) {
      out.append(s, i, n);
      // The loop's own ++i takes the last step, so only n - 1 is added.
      i += n - 1;
    } else {
      out += "\\ufffd";
    }
  }
  return out + "\"";
}

namespace {

// libpng's write callback: the I/O pointer is the Sink that WritePng registered. A refused write
// becomes a libpng error, which PngFail turns into a jump back into WritePng.
void PngToSink(png_structp png, png_bytep data, png_size_t length) {
  const Sink& sink = *static_cast<const Sink*>(png_get_io_ptr(png));
  if (!sink({reinterpret_cast<char*>(data), length})) png_error(png, "cannot write");
}

// libpng's failures end the encoding quietly: the caller says what failed.
[[noreturn]] void PngFail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

constexpr char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Up to three bytes as four base64 characters, padded with '='.
void AppendGroup(std::string& out, std::string_view bytes) {
  uint32_t v = 0;
  for (size_t k = 0; k < 3; ++k)
    v = v << 8 | (k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u);
  for (size_t k = 0; k < 4; ++k)
    out += k <= bytes.size() ? kBase64Digits[(v >> (18 - 6 * k)) & 63] : '=';
}

}  // namespace

// A failure sticks: once the sink has refused, ok_ stays false and the sink is not called again.
// The text is dropped either way, so it cannot pile up after an error.
bool Chunks::Flush() {
  ok_ = ok_ && (text_.empty() || sink_(text_));
  text_.clear();
  return ok_;
}

// Encodes only whole groups of three and keeps the remainder in carry_ for the next call, so that
// padding never lands in mid-stream. Adding "ab" and then "cd" emits the group "abc" and carries
// "d".
bool Base64Stream::Add(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), 3 - carry_.size());
    carry_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (carry_.size() < 3) break;
    AppendGroup(out_.text(), carry_);
    carry_.clear();
    if (!out_.Pass()) return false;
  }
  return out_.Pass();
}

// Must follow the last Add: it writes the one or two carried bytes as a padded group, a carried
// "d" as "ZA==".
bool Base64Stream::End() {
  if (!carry_.empty()) AppendGroup(out_.text(), carry_);
  carry_.clear();
  return out_.Pass();
}

std::string Base64(std::string_view bytes) {
  std::string out;
  // Four characters for each group begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) AppendGroup(out, bytes.substr(i, 3));
  return out;
}

// Copies s with each byte that belongs to no valid sequence replaced by U+FFFD, written here as
// its three UTF-8 bytes. Unlike JsonString it escapes nothing.
std::string ValidUtf8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : Utf8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s, i, n);
      i += n - 1;
    }
  }
  return out;
}

bool ParseInteger(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for this one.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be used up: "12px" stops at 'p' and is refused. On any refusal `out` keeps
  // its old value.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Streams an 8-bit gray or RGB image to the sink row by row, with rows packed without padding.
// False may come after part of the file has already reached the sink, so the caller must then
// discard what it received.
bool WritePng(const uint8_t* pixels, int32_t width, int32_t height, int channels,
              const Sink& sink) {
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) return false;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  // An error in the libpng calls below returns here a second time with a non-zero value. The jump
  // point has to be set before them, and png and info must not be reassigned after it, since the
  // clean-up uses both.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, const_cast<Sink*>(&sink), PngToSink, nullptr);
  // PNG allows 2^31 - 1 pixels a side; libpng's default limit is 1,000,000.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * row_bytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Gives an empty string on failure, never the part encoded so far.
std::string EncodePng(const uint8_t* pixels, int32_t width, int32_t height, int channels) {
  std::string out;
  const Sink append = [&](std::string_view data) {
    out.append(data);
    return true;
  };
  return WritePng(pixels, width, height, channels, append) ? out : std::string();
}

namespace {

// mgr has to stay the first member: libjpeg only knows a pointer to it, and JpegFail casts that
// back to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Encodes into a buffer that libjpeg allocates; false on any failure.
bool CompressJpeg(const uint8_t* pixels, int32_t width, int32_t height, int channels,
                  unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  // Set after jpeg_std_error, which fills in all the handlers; the default error_exit would end
  // the process.
  err.mgr.error_exit = JpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space to be set already, since the defaults depend on it; the quality in turn
  // must follow, or the defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the row index.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * row_bytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

// Unlike WritePng this builds the whole file in memory. An empty string stands for bad dimensions,
// a side over kJpegMaxSide, a wrong channel count or an encoder failure.
std::string EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height, int channels) {
  if (width <= 0 || height <= 0 || width > kJpegMaxSide || height > kJpegMaxSide ||
      (channels != 1 && channels != 3))
    return "";
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = CompressJpeg(pixels, width, height, channels, &buffer, &size);
  std::string out = ok ? std::string(reinterpret_cast<char*>(buffer), size) : std::string();
  std::free(buffer);
  return out;
}

// Accepts an optional sign, digits, and a point only with digits on both sides: "-3.5" passes,
// while "5.", ".5" and "1e5" do not. An empty string has no digits and fails too.
bool IsPlainNumber(const std::string& s) {
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  const size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '.' && i > digits) {
    ++i;
    const size_t fraction = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == fraction) return false;
  }
  return i > digits && i == s.size();
}

// A spreadsheet may run a cell that starts with one of these characters as a formula, so an
// apostrophe goes in front unless the text is a plain number such as -5. Quoting comes second and
// covers the apostrophe: =A1,"x" becomes "'=A1,""x""".
std::string CsvCell(const std::string& text) {
  std::string s = text;
  if (!s.empty() && std::string_view("=+-@\t\r").find(s[0]) != std::string_view::npos &&
      !IsPlainNumber(s))
    s.insert(s.begin(), '\'');
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Writes a header and one row per object. With a null `image` both the header and the rows lack
// the image column, so the two must test the same pointer. The centroid cells are empty for an
// object of zero area.
bool RecordsCsv(const ts_result* r, const std::string* image, const Sink& sink) {
  const std::string lead = image ? CsvCell(*image) + "," : "";
  Chunks chunks(sink);
  std::string& out = chunks.text();
  out = image ? "image," : "";
  for (const char* name : kObjectFieldNames) out += std::string(name) + ",";
  out += "centroid_x,centroid_y\n";
  for (const ts_object& o : Objects(r)) {
    out += lead;
    for (long long v : ObjectFieldValues(o)) out += std::to_string(v) + ",";
    out += Number(Centroid(o.moment_x, o.area)) + "," + Number(Centroid(o.moment_y, o.area)) +
           "\n";
    if (!chunks.Pass()) return false;
  }
  return chunks.Flush();
}

// Gives the members without the braces around them, so a caller can add its own. JSON has no NaN,
// so the centroid of an empty area is written as null.
std::string RecordMembers(const ts_object& o) {
  const FieldValues values = ObjectFieldValues(o);
  std::string out;
  for (size_t f = 0; f < values.size(); ++f) {
    out += std::string(f ? ", " : "") + "\"" + kObjectFieldNames[f] +
           "\": " + std::to_string(values[f]);
  }
  const double cx = Centroid(o.moment_x, o.area), cy = Centroid(o.moment_y, o.area);
  out += ", \"centroid_x\": " + (std::isnan(cx) ? std::string("null") : Number(cx));
  out += ", \"centroid_y\": " + (std::isnan(cy) ? std::string("null") : Number(cy));
  return out;
}

// Appends contour i as an array of [x, y] pairs. `points` is scratch space that the caller passes
// in, so one allocation can serve many contours. The closing bracket may still sit in `chunks` on
// return, so the caller has to flush; after false the array is left unfinished.
bool ContourJson(const ts_result* r, size_t i, std::vector<ts_point>& points, Chunks& chunks) {
  std::string& out = chunks.text();
  out += "[";
  points.resize(ts_result_contour(r, i, nullptr, 0));
  ts_result_contour(r, i, points.data(), points.size());
  for (size_t k = 0; k < points.size(); ++k) {
    out += (k ? ", [" : "[") + std::to_string(points[k].x) + ", " + std::to_string(points[k].y) +
           "]";
    if (!chunks.Pass()) return false;
  }
  out += "]";
  return true;
}

namespace {

std::string Collected(const std::function<bool(const Sink&)>& write) {
  std::string out;
  const Sink append = [&](std::string_view data) {
    out.append(data);
    return true;
  };
  // The result can be dropped because this sink never refuses.
  write(append);
  return out;
}

}  // namespace

std::string RecordsCsv(const ts_result* r, const std::string* image) {
  return Collected([&](const Sink& sink) { return RecordsCsv(r, image, sink); });
}

std::string BettiCsv(const ts_result* r) {
  int32_t betti[512];
  ts_result_betti(r, betti, 512);
  std::string out = "level,b0,b1\n";
  for (int level = 1; level <= 256; ++level) {
    // The library's array interleaves the two numbers for each level: level 1 is at indexes 0 and
    // 1, level 256 at 510 and 511.
    out += std::to_string(level) + "," + std::to_string(betti[2 * (level - 1)]) + "," +
           std::to_string(betti[2 * (level - 1) + 1]) + "\n";
  }
  return out;
}

std::string GrayPgm(const ts_image* image) {
  const int32_t w = ts_image_width(image), h = ts_image_height(image);
  std::string out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  out.append(reinterpret_cast<const char*>(ts_image_pixels(image)),
             static_cast<size_t>(w) * static_cast<size_t>(h));
  return out;
}

// Goes by the extension, in any case of letters. A name without one means PNG, and a dot in a
// folder's name does not count: "out.d/map" is PNG, "map.JPG" is JPEG, and "map." is unknown.
ImageFormat FormatOfName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return ImageFormat::kPng;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "png") return ImageFormat::kPng;
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::kJpeg;
  if (ext == "ppm") return ImageFormat::kPpm;
  return ImageFormat::kUnknown;
}

// Paints the contours over a gray copy of the image and encodes it. Objects are drawn in list
// order, so a later contour covers an earlier one where they share a pixel.
bool OverlayImage(const ts_image* image, const ts_result* r, ImageFormat format,
                  const Sink& sink, std::string* why) {
  const int32_t w = ts_image_width(image), h = ts_image_height(image);
  if (w <= 0 || h <= 0) {
    *why = "the image is empty";
    return false;
  }
  // Checked before the pixels are copied, so that the user gets this reason and not just a failed
  // encoder.
  if (format == ImageFormat::kJpeg && (w > kJpegMaxSide || h > kJpegMaxSide)) {
    *why = "a JPEG holds at most " + std::to_string(kJpegMaxSide) +
           " pixels a side, this image is " + std::to_string(w) + " x " + std::to_string(h) +
           ": name a .png or .ppm file instead";
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const uint8_t* gray = ts_image_pixels(image);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
  const std::vector<ts_object> objects = Objects(r);
  std::vector<ts_point> points;
  for (size_t i = 0; i < objects.size(); ++i) {
    const uint8_t dark[3] = {255, 140, 0}, light[3] = {0, 170, 255};
    const uint8_t* colour = objects[i].dim == 0 ? dark : light;
    points.resize(ts_result_contour(r, i, nullptr, 0));
    ts_result_contour(r, i, points.data(), points.size());
    for (const ts_point& p : points) {
      // A contour may reach x = w or y = h, one past the last pixel, so those points are drawn on
      // the last column or row. In an image 100 wide, x = 100 is painted at 99.
      const int32_t x = p.x < w ? p.x : w - 1, y = p.y < h ? p.y : h - 1;
      if (x < 0 || y < 0) continue;
      uint8_t* px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = colour[0];
      px[1] = colour[1];
      px[2] = colour[2];
    }
  }
  bool ok = false;
  switch (format) {
    case ImageFormat::kPng:
      ok = WritePng(rgb.data(), w, h, 3, sink);
      break;
    case ImageFormat::kJpeg: {
      const std::string jpeg = EncodeJpeg(rgb.data(), w, h, 3);
      ok = !jpeg.empty() && sink(jpeg);
      break;
    }
    case ImageFormat::kPpm:
      ok = sink("P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n") &&
           sink({reinterpret_cast<const char*>(rgb.data()), rgb.size()});
      break;
    case ImageFormat::kUnknown:
      *why = "not a .png, .jpg or .ppm name";
      return false;
  }
  // A reason already in `why` is kept; the general one only fills a gap.
  if (!ok && why->empty()) *why = "the image encoder failed";
  return ok;
}

// Completes the summary's "each measured ..." phrase; in the default case the wording depends on
// the rule set.
const char* MeasuredAt(int32_t outline_at, int32_t rules) {
  switch (outline_at) {
    case TS_OUTLINE_HALF:
      return "half way along its lineage";
    case TS_OUTLINE_END:
      return "at its largest, where its lineage ends";
    case TS_OUTLINE_STABLE:
      return "where its area changes least along its lineage";
    default:
      return rules == TS_RULES_LINEAGE ? "where its lineage appears"
                                       : "where its significant run begins";
  }
}

// True when object i's contour runs along the image's edge somewhere.
bool TouchesEdge(const ts_result* r, size_t i) {
  const int32_t w = ts_result_width(r), h = ts_result_height(r);
  std::vector<ts_point> points(ts_result_contour(r, i, nullptr, 0));
  ts_result_contour(r, i, points.data(), points.size());
  for (const ts_point& p : points) {
    // Contour coordinates run up to and including w and h, so the far edges are at w and h, not at
    // w - 1 and h - 1.
    if (p.x <= 0 || p.y <= 0 || p.x >= w || p.y >= h) return true;
  }
  return false;
}

// Builds the printed report: totals first, then a table of at most max_rows objects and a line
// counting the rest. With no objects the table is left out. dim 0 counts as dark and any other
// value as light, in the totals as in the rows.
std::string Summary(const ts_result* r, const std::string& image, const ts_params& params,
                    size_t max_rows) {
  const std::vector<ts_object> objects = Objects(r);
  size_t dark = 0, dark_at_edge = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].dim != 0) continue;
    ++dark;
    dark_at_edge += TouchesEdge(r, i);
  }
  // A dark object along the edge is most often the background around the light ones.
  std::string edge;
  if (dark_at_edge > 0) {
    edge = dark == 1 ? " (along the image's edge: most likely the background)"
                     : " (" + std::to_string(dark_at_edge) +
                           " along the image's edge: most likely background)";
  }
  char line[1024];
  std::snprintf(line, sizeof line,
                "%s: %d x %d pixels\n"
                "objects %zu: light %zu, dark %zu%s\n"
                "  (what all the filters selected, the lifetime of a light object being its "
                "peak - last level, of a dark one last - birth level; each measured %s; %s)\n"
                "sweep count: dark %d, light %d\n"
                "  (the lineages that passed min-area and min-lifetime with the lifetime taken "
                "as levels since birth for both kinds, which light objects seldom reach: not "
                "the number of objects)\n",
                image.c_str(), ts_result_width(r), ts_result_height(r), objects.size(),
                objects.size() - dark, dark, edge.c_str(), MeasuredAt(params.outline_at, params.rules),
                params.outermost ? "outermost ones only" : "nested ones too, unless --outermost",
                ts_result_components(r), ts_result_holes(r));
  std::string out = line;
  if (objects.empty()) return out;
  out += "\n    #  kind   birth  last        area  length   centroid x,y      points\n";
  for (size_t i = 0; i < objects.size() && i < max_rows; ++i) {
    const ts_object& o = objects[i];
    const double cx = Centroid(o.moment_x, o.area), cy = Centroid(o.moment_y, o.area);
    std::snprintf(line, sizeof line, "%5zu  %-5s  %5d  %4d  %10lld  %6d  %8.1f,%-8.1f  %6d\n",
                  i + 1, o.dim == 0 ? "dark" : "light", o.birth_level, o.last_level,
                  static_cast<long long>(o.area), o.length, cx, cy, o.point_count);
    out += line;
  }
  // With 25 objects and max_rows 20 this reports 5 more.
  if (objects.size() > max_rows) {
    out += "  ... " + std::to_string(objects.size() - max_rows) +
           " more (use --csv or --json for all)\n";
  }
  return out;
}

}  // namespace cli
