// Stands in for the product's configuration program: writes what it was
// started with (argv[0], the number of arguments, the working directory)
// into the file DRAL_PROBE_OUT names, one per line, and ends with status 7.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char **argv)
{
    const char *out = std::getenv("DRAL_PROBE_OUT");
    char cwd[4096];
    if (!out || !getcwd(cwd, sizeof cwd))
        return 1;
    FILE *f = std::fopen(out, "w");
    if (!f)
        return 1;
    std::fprintf(f, "%s\n%d\n%s\n", argv[0], argc, cwd);
    std::fclose(f);
    return 7;
}
