// stb_image, compiled once for the tests that hold the general reader's rules against it.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
