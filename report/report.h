#ifndef VIDCODECS_REPORT_H
#define VIDCODECS_REPORT_H

#include <windows.h>

// Switches standard output to unbuffered mode; called once, before anything
// else is written.
void PrepareReportStream();

// One report line whose identifier is a four-character handler code,
// written as its four bytes from the lowest to the highest.
void WriteReportLine(const char *tag, bool direction, const WCHAR *name, DWORD handler);

// One report line whose identifier is text (a CLSID or a moniker's name).
void WriteReportLine(const char *tag, bool direction, const WCHAR *name, const WCHAR *identifier);

#endif
