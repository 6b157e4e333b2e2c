// vidcodecs: lists the video codecs that a process of its own bitness can
// open (vidcodecs.exe 64-bit, vidcodecs32.exe 32-bit), one tab-separated line
// per codec on standard output.
#include "com.h"
#include "../report/report.h"
#include "../sources/sources.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    PrepareReportStream();
    InitializeCom();

    ListVcmCodecs(true);
    ListVcmCodecs(false);
    ListDmoCodecs(true);
    ListDmoCodecs(false);
    ListDsfCompressors();

    return 0;
}
