// The report module of the benchmark's limit program: it forms nothing and
// writes nothing, so that the program makes the platform's calls and no more.
#include "../report/report.h"

void PrepareReportStream() {}

void WriteReportLine(const char *, bool, const WCHAR *, DWORD) {}

void WriteReportLine(const char *, bool, const WCHAR *, const WCHAR *) {}
