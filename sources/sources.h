#ifndef VIDCODECS_SOURCES_H
#define VIDCODECS_SOURCES_H

// One listing pass per codec registry. The flag is true for the pass that
// lists compressors (encoders) and false for decompressors (decoders);
// DirectShow's category holds compressors only.
void ListVcmCodecs(bool compressors);
void ListDmoCodecs(bool encoders);
void ListDsfCompressors();

#endif
