#ifndef VIDCODECS_COM_H
#define VIDCODECS_COM_H

// Puts the main thread into COM's multithreaded apartment for the rest of
// the run; COM is never uninitialised, the end of the process ends its use.
void InitializeCom();

#endif
