/* A recording stand-in for powershell.exe in a Wine prefix (Wine has no PowerShell): appends the
 * arguments of each call, as Windows parses them from the command line, to the file named by the
 * environment variable ZENTREL_POWERSHELL_LOG (UTF-8; a line "call" then one line per argument,
 * each prefixed with "arg "), prints nothing and exits with 0. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

static void put_utf8(FILE* out, const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (n <= 0) return;
    char* bytes = malloc((size_t)n);
    if (!bytes) return;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL);
    fputs(bytes, out);
    free(bytes);
}

int main(void) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ZENTREL_POWERSHELL_LOG", path, MAX_PATH)) return 0;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    FILE* out = _wfopen(path, L"ab");
    if (!out || !argv) return 0;
    fputs("call\n", out);
    for (int i = 1; i < argc; ++i) {
        fputs("arg ", out);
        put_utf8(out, argv[i]);
        fputs("\n", out);
    }
    fclose(out);
    LocalFree(argv);
    return 0;
}
