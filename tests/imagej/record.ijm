// Runs Find Objects through its dialog with the recorder open, saves the table,
// then replays the recorded line and saves its table.
// Argument: IMAGE|DIALOG_SETTINGS|RECORDED_CSV|REPLAYED_CSV (see RecordFindObjects).
args = split(getArgument(), "|");
open(args[0]);
text = call("RecordFindObjects.record", args[1]);
lines = split(text, "\n");
line = "";
for (i = 0; i < lines.length; i++)
  if (indexOf(lines[i], "Find Objects") >= 0) line = lines[i];
print("recorded\t" + line);
saveAs("Results", args[2]);
print("rois " + roiManager("count"));
roiManager("reset");
run("Clear Results");
// The line's own command and options, run here (eval would run it in another
// interpreter, outside this batch mode and its ROI Manager).
quoted = split(line, "\"");
run(quoted[1], quoted[3]);
saveAs("Results", args[3]);
print("replayed rois " + roiManager("count"));
