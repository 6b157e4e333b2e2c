#include "report.h"

#include <stdio.h>

// Every line is formed in this buffer and then printed as it stands.
static const int kLineBufferSize = 256;

// Shown in place of a zero byte in a handler code, which would otherwise end
// the formed line before its identifier and line feed.
static const char kZeroHandlerByte = '.';

void PrepareReportStream()
{
    // Unbuffered: every character reaches the reader as it is printed, so
    // the lines written before a codec crashes the process are not lost.
    setvbuf(stdout, NULL, _IONBF, 0);
}

// The most bytes one UTF-16 unit can narrow to in the ANSI code page.
static int MaxNarrowedUnitSize()
{
    CPINFO info;
    if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize < 1) {
        return 4;
    }
    return static_cast<int>(info.MaxCharSize);
}

// One formatted print of formed text. On the unbuffered stream, mingw-w64's
// printf hands each character to the system as it goes (a line feed as CR
// LF), so a reader sees a line arrive as it is written.
static void PrintText(const char *text)
{
    printf("%s", text);
}

// An upper bound of what wsprintfA's %S makes of the text.
static int NarrowedBound(const WCHAR *text, int unitSize)
{
    return lstrlenW(text) * unitSize;
}

// Writes text through wsprintfA's %S, a piece at a time, so that the line
// buffer holds every piece whatever the length of the text.
static void WriteNarrowedText(const WCHAR *text, int unitSize)
{
    char line[kLineBufferSize];
    WCHAR piece[kLineBufferSize];
    int pieceUnits = (kLineBufferSize - 1) / unitSize;
    if (pieceUnits < 2) {
        pieceUnits = 2;
    }
    while (*text) {
        int n = 0;
        while (n < pieceUnits && text[n]) {
            piece[n] = text[n];
            ++n;
        }
        // A surrogate pair stays in one piece.
        if (text[n] && n > 1 && IS_HIGH_SURROGATE(piece[n - 1])) {
            --n;
        }
        piece[n] = 0;
        wsprintfA(line, "%S", piece);
        PrintText(line);
        text += n;
    }
}

static void WriteLine(const char *tag, bool direction, const WCHAR *name,
                      const unsigned char *handler, const WCHAR *identifier)
{
    static const WCHAR kEmpty[] = {0};
    if (!name) {
        name = kEmpty;
    }
    if (!identifier) {
        identifier = kEmpty;
    }
    const int unitSize = MaxNarrowedUnitSize();
    // Tag, two digits' worth of direction, tabs, line feed and terminator.
    const int fixedSize = lstrlenA(tag) + 8 + (handler ? 4 : 0);
    const int bound = fixedSize + NarrowedBound(name, unitSize) + NarrowedBound(identifier, unitSize);

    char line[kLineBufferSize];
    if (bound <= kLineBufferSize) {
        if (handler) {
            wsprintfA(line, "%s\t%d\t%S\t%c%c%c%c\n", tag, direction ? 1 : 0, name,
                      handler[0], handler[1], handler[2], handler[3]);
        } else {
            wsprintfA(line, "%s\t%d\t%S\t%S\n", tag, direction ? 1 : 0, name, identifier);
        }
        PrintText(line);
        return;
    }

    // Too long for the buffer: the same bytes, written in parts.
    wsprintfA(line, "%s\t%d\t", tag, direction ? 1 : 0);
    PrintText(line);
    WriteNarrowedText(name, unitSize);
    PrintText("\t");
    if (handler) {
        wsprintfA(line, "%c%c%c%c", handler[0], handler[1], handler[2], handler[3]);
        PrintText(line);
    } else {
        WriteNarrowedText(identifier, unitSize);
    }
    PrintText("\n");
}

void WriteReportLine(const char *tag, bool direction, const WCHAR *name, DWORD handler)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>((handler >> (8 * i)) & 0xFF);
        if (bytes[i] == 0) {
            bytes[i] = kZeroHandlerByte;
        }
    }
    WriteLine(tag, direction, name, bytes, NULL);
}

void WriteReportLine(const char *tag, bool direction, const WCHAR *name, const WCHAR *identifier)
{
    WriteLine(tag, direction, name, NULL, identifier);
}
