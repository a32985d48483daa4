// Opens an image, prepares it, runs Find Objects and reports what it made.
// Argument: IMAGE|SETUP|OPTIONS|RESULTS_CSV. SETUP is "none", "rgb", "32-bit",
// "scale <Set Scale options>" or "rect X,Y,W,H" (a selection).
args = split(getArgument(), "|");
open(args[0]);
setup = args[1];
if (setup == "rgb") run("RGB Color");
if (setup == "32-bit") run("32-bit");
if (startsWith(setup, "scale ")) run("Set Scale...", substring(setup, 6));
if (startsWith(setup, "rect ")) {
  r = split(substring(setup, 5), ",");
  makeRectangle(parseInt(r[0]), parseInt(r[1]), parseInt(r[2]), parseInt(r[3]));
}
roiManager("reset");
run("Find Objects...", args[2]);
saveAs("Results", args[3]);
n = roiManager("count");
print("overlay " + Overlay.size);
print("rois " + n);
for (i = 0; i < n; i++) {
  roiManager("select", i);
  print("roi\t" + call("ij.plugin.frame.RoiManager.getName", "" + i) + "\t" + getSliceNumber());
}
