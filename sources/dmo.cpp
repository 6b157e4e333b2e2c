// DirectX Media Objects registered as video encoders or decoders (msdmo).
#include "sources.h"

#include "guids.h"
#include "../report/report.h"

#include <windows.h>
#include <objbase.h>
#include <dmo.h>

// Room for a CLSID's braced text (38 characters and the terminator).
static const int kClsidTextSize = 256;

void ListDmoCodecs(bool encoders)
{
    const GUID &category = encoders ? kVideoEncoderCategory : kVideoDecoderCategory;

    // Keyed DMOs too, and no media-type filter.
    IEnumDMO *dmos = NULL;
    if (DMOEnum(category, DMO_ENUMF_INCLUDE_KEYED, 0, NULL, 0, NULL, &dmos) != S_OK || dmos == NULL) {
        return;
    }

    CLSID clsid;
    WCHAR *name = NULL;
    DWORD fetched = 0;
    // S_FALSE is the end of the list; an error ends it too.
    while (dmos->Next(1, &clsid, &name, &fetched) == S_OK) {
        WCHAR clsidText[kClsidTextSize];
        StringFromGUID2(clsid, clsidText, kClsidTextSize);
        WriteReportLine("DMO", encoders, name, clsidText);
        if (name != NULL) {
            CoTaskMemFree(name);
            name = NULL;
        }
    }
    dmos->Release();
}
