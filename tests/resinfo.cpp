// resinfo.exe PROGRAM: prints what Windows shows of a program's resources,
// one "name=value" line each, then its embedded manifest, for the tests.
#include <windows.h>

#include <stdio.h>

// Prints a program's version data from one static block, then its manifest bytes. PrintString
// looks up single strings in the block that wmain has filled. The exit status is 2 for wrong usage
// and 1 where version data or manifest is missing; a missing manifest shows only after the version
// lines are out.
static void PrintString(const BYTE *info, const WCHAR *name)
{
    WCHAR path[128];
    // The longest name passed, OriginalFilename, makes 25 + 16 units and a terminator, 42 of the
    // 128.
    wsprintfW(path, L"\\StringFileInfo\\040904B0\\%s", name);
    WCHAR *value = NULL;
    UINT length = 0;
    // A string that is absent under this one key prints no line. The value points into info and
    // isn't freed.
    if (VerQueryValueW(info, path, reinterpret_cast<void **>(&value), &length) && value) {
        printf("%ls=%ls\n", name, value);
    }
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: resinfo PROGRAM\n");
        return 2;
    }
    DWORD size = GetFileVersionInfoSizeW(argv[1], NULL);
    static BYTE info[65536];
    // A block over 65536 bytes is reported as missing.
    if (size == 0 || size > sizeof(info) || !GetFileVersionInfoW(argv[1], 0, size, info)) {
        fprintf(stderr, "resinfo: no version information\n");
        return 1;
    }
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    // Each half holds two numbers, high word first: 0x00010002 and 0x00030004 print as 1.2.3.4.
    if (VerQueryValueW(info, L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed) {
        printf("FixedFileVersion=%u.%u.%u.%u\n", static_cast<unsigned>(HIWORD(fixed->dwFileVersionMS)),
               static_cast<unsigned>(LOWORD(fixed->dwFileVersionMS)),
               static_cast<unsigned>(HIWORD(fixed->dwFileVersionLS)),
               static_cast<unsigned>(LOWORD(fixed->dwFileVersionLS)));
    }
    const WCHAR *names[] = {L"FileDescription", L"FileVersion", L"ProductName", L"ProductVersion",
                            L"LegalCopyright", L"OriginalFilename"};
    for (const WCHAR *name : names) {
        PrintString(info, name);
    }

    HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // A null from one step passes down to loaded, so one test covers all three.
    HRSRC manifest = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : NULL;
    HGLOBAL loaded = manifest ? LoadResource(module, manifest) : NULL;
    if (loaded == NULL) {
        fprintf(stderr, "resinfo: no manifest\n");
        return 1;
    }
    printf("Manifest:\n");
    fwrite(LockResource(loaded), 1, SizeofResource(module, manifest), stdout);
    return 0;
}
