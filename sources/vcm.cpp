// Codecs of the Video Compression Manager (MSVFW32).
#include "sources.h"

#include "../report/report.h"

#include <windows.h>
#include <vfw.h>

static const int kDescriptionUnits = sizeof(ICINFO::szDescription) / sizeof(WCHAR);

void ListVcmCodecs(bool compressors)
{
    // One record for the whole pass: the listing fills it, and the opened
    // codec's own report is then written over it.
    ICINFO info;
    const UINT mode = compressors ? ICMODE_COMPRESS : ICMODE_DECOMPRESS;

    for (DWORD index = 0; ICInfo(ICTYPE_VIDEO, index, &info); ++index) {
        HIC codec = ICOpen(ICTYPE_VIDEO, info.fccHandler, mode);
        if (codec == NULL) {
            continue;
        }
        ICGetInfo(codec, &info, sizeof(info));
        ICClose(codec);

        // A codec may fill the whole description without a terminator.
        WCHAR description[kDescriptionUnits + 1];
        int n = 0;
        while (n < kDescriptionUnits && info.szDescription[n]) {
            description[n] = info.szDescription[n];
            ++n;
        }
        description[n] = 0;
        WriteReportLine("VCM", compressors, description, info.fccHandler);
    }
}
