#pragma once

// What <windows.h> (with NOMINMAX, as the Windows build has it) defines as macros and a
// shared header could plausibly use as a name: included first, so that the Linux build finds
// a clash before the Windows build does.
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define ERROR 0
#define DELETE (0x00010000L)
#define IN
#define OUT
#define OPTIONAL
#define interface struct
#define small char
#define near
#define far
#define MessageBox MessageBoxA
#define GetMessage GetMessageA
#define SendMessage SendMessageA
#define PostMessage PostMessageA
#define CreateFile CreateFileA
#define DeleteFile DeleteFileA
#define CopyFile CopyFileA
#define MoveFile MoveFileA
#define LoadString LoadStringA
#define GetObject GetObjectA
#define CreateWindow CreateWindowA
#define GetCurrentTime() GetTickCount()
#define Yield()
