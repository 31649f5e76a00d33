// stb_image, compiled once with the same flags as the image code: the benchmarks' baseline decoder.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
