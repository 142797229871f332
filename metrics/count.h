// What the host got, counted: each record of the one model of the host's
// calls (trace/outcome.h) added to the figures, as the summary counts them.
#pragma once

#include "metrics/table.h"
#include "trace/outcome.h"

void Metrics_Count_Outcome(Metrics_Table& table, const trace::HostOutcome& outcome);

// The row of the model's entry; false for none.
bool Metrics_Row_Of(trace::LibraryEntry entry, Metrics_Entry& row);
