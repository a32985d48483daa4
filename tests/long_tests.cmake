# The tests that take longest (20 s to 2 minutes under the sanitizers), most
# costly first: ctest -j starts them first, so that they do not end a run
# alone. A fresh build has no timings of its own for ctest to go by.
set(ts_cost 100)
foreach(t
    EngineCli.TilesWriteTheSerialFilesOfHubble
    CellTable.SignatureDeterminesTheOperations
    Cli.ProgressOfALongAnalysisOnATerminalOnly
    LineageReplay.LearningWhatTheTableLacks
    LineageRules.AStricterFilterKeepsASubsetWithIdenticalRows
    Batch.InterruptSaysHowFarAndThatARerunCarriesOn
    Cli.AFloodOfTinyObjectsBringsAdviceOnStandardError
    Outputs.AFailedReplacementUndoesTheOthers
    Outputs.DevicesAndFifosAreWrittenInPlace
    Batch.OneBatchPerFolderAndAKilledRunResumed
    Cli.HostRulesReproduceTheHostCallsRecordedFiles
    Outputs.EveryOutputStaysWithinTheMemoryBudget
    Analyzer.ReuseAndThreadsGiveTheFreshSerialResults
    TraceModes.LiteralStepsGiveTheSameResults
    Reentrant.ThreadsGiveTheSerialResults)
  set_tests_properties(${t} PROPERTIES COST ${ts_cost})
  math(EXPR ts_cost "${ts_cost} - 1")
endforeach()
