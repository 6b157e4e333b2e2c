// DirectShow's video compressor category, through the system device
// enumerator (devenum).
#include "sources.h"

#include "guids.h"
#include "../report/report.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <strmif.h>

// Writes one DSF report line for each moniker in the video compressor category. ListDsfCompressors
// walks the enumerator and lends each moniker to ListDevice, which reads its two names, reports
// them and frees them; the moniker stays the caller's to release. COM must already be initialised,
// or creating the enumerator fails and nothing is listed.
static void ListDevice(IMoniker *moniker)
{
    // Only what the platform handed out is written, freed or released.
    WCHAR *displayName = NULL;
    const bool haveDisplayName = moniker->GetDisplayName(NULL, NULL, &displayName) == S_OK && displayName != NULL;

    VARIANT friendlyName;
    VariantInit(&friendlyName);
    friendlyName.vt = VT_BSTR;
    friendlyName.bstrVal = NULL;

    IPropertyBag *bag = NULL;
    const bool haveBag =
        moniker->BindToStorage(NULL, NULL, kPropertyBagInterface, reinterpret_cast<void **>(&bag)) == S_OK &&
        bag != NULL;
    const bool haveFriendlyName = haveBag && bag->Read(L"FriendlyName", &friendlyName, NULL) == S_OK;

    // A device whose name can't be read still gets its line, with that column empty.
    const WCHAR *name = haveFriendlyName && friendlyName.vt == VT_BSTR ? friendlyName.bstrVal : NULL;
    // Must come before the clean-up below: name points into friendlyName's string, which
    // VariantClear frees.
    WriteReportLine("DSF", true, name, haveDisplayName ? displayName : NULL);

    // Tests the read, not the type, so a value that is no string is cleared too.
    if (haveFriendlyName) {
        VariantClear(&friendlyName);
    }
    if (haveDisplayName) {
        CoTaskMemFree(displayName);
    }
    if (haveBag) {
        bag->Release();
    }
}

void ListDsfCompressors()
{
    ICreateDevEnum *devices = NULL;
    if (CoCreateInstance(kSystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER, kCreateDevEnumInterface,
                         reinterpret_cast<void **>(&devices)) != S_OK ||
        devices == NULL) {
        return;
    }

    // S_FALSE means an empty category, with no enumerator.
    IEnumMoniker *monikers = NULL;
    if (devices->CreateClassEnumerator(kVideoEncoderCategory, &monikers, 0) == S_OK && monikers != NULL) {
        monikers->Reset();
        IMoniker *moniker = NULL;
        ULONG fetched = 0;
        while (monikers->Next(1, &moniker, &fetched) == S_OK) {
            ListDevice(moniker);
            moniker->Release();
            moniker = NULL;
        }
        monikers->Release();
    }
    devices->Release();
}
