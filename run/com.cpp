#include "com.h"

#include <windows.h>
#include <objbase.h>

void InitializeCom()
{
    // Nothing depends on the result: a pass whose COM calls fail lists nothing.
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
}
