// stb_image and stb_image_write, compiled once with the same flags as the image code: the benchmarks' baseline
// decoder and writer.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
