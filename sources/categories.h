#ifndef VIDCODECS_CATEGORIES_H
#define VIDCODECS_CATEGORIES_H

#include <windows.h>

// Registry categories, defined here because mingw-w64's import libraries
// lack them (its headers only declare them).

// The DMO video encoder category. DirectShow's video compressor category is
// the same GUID value, so this one constant serves both listings.
const GUID kVideoEncoderCategory = {
    0x33D9A760, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// The DMO video decoder category.
const GUID kVideoDecoderCategory = {
    0x4A69B442, 0x28BE, 0x4991, {0x96, 0x9C, 0xB5, 0x00, 0xAD, 0xF5, 0xD8, 0xA8}};

#endif
