/* Reads the extents listed in a file ("<byte offset> <length>" a line) from an image with
 * pread in blocks of 1 MiB and throws the bytes away: the floor for a scan that has to read
 * exactly those bytes. Built by bench/run.sh. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: read-extents IMAGE EXTENTS\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    FILE* list = fopen(argv[2], "r");
    if (fd < 0 || !list) {
        perror("open");
        return 1;
    }
    static char buffer[1 << 20];
    long long offset, length, total = 0;
    while (fscanf(list, "%lld %lld", &offset, &length) == 2) {
        while (length > 0) {
            size_t chunk = length < (long long)sizeof buffer ? (size_t)length : sizeof buffer;
            ssize_t got = pread(fd, buffer, chunk, offset);
            if (got <= 0) return 1;
            offset += got, length -= got, total += got;
        }
    }
    printf("%lld\n", total);
    return 0;
}
