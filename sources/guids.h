#ifndef VIDCODECS_GUIDS_H
#define VIDCODECS_GUIDS_H

#include <windows.h>

// The class, interface and category identifiers the listings use, defined
// here: mingw-w64's import libraries lack some of them.

// The DMO video encoder category. DirectShow's video compressor category is
// the same GUID value, so this one constant serves both listings.
const GUID kVideoEncoderCategory = {
    0x33D9A760, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// The DMO video decoder category.
const GUID kVideoDecoderCategory = {
    0x4A69B442, 0x28BE, 0x4991, {0x96, 0x9C, 0xB5, 0x00, 0xAD, 0xF5, 0xD8, 0xA8}};

// The system device enumerator, its ICreateDevEnum interface, and the
// property bag interface of a device moniker's storage.
const CLSID kSystemDeviceEnum = {
    0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const IID kCreateDevEnumInterface = {
    0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const IID kPropertyBagInterface = {
    0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

#endif
