// vecpal_imagenes: writes a vectors file and a fields file for vecpal_s from
// image data sets in the IDX format (28 x 28 grey images, one label byte
// each), such as Fashion-MNIST.
//
//   vecpal_imagenes vectores.txt campos.txt imagenes.idx etiquetas.idx [imagenes.idx etiquetas.idx ...]
//
// The files are the uncompressed IDX files; the images of every pair are
// taken in order. Per image, with p the grey level / 255 in [0, 1]:
//   40 features, each scaled to [-1, 1] as 2 x - 1: the mean of p over a 4 x 4
//   grid of 7 x 7 blocks (16), over 14 bands of two rows (14) and over 7 bands
//   of four columns (7); the mean of p, the share of pixels with p > 0.5, and
//   the row of the centre of mass / 27 (3).
//   23 fields in [0, 1]: the label / 9; the share of pixels with p >= c / 12
//   for c = 1 .. 11; the mean of p over 11 bands of rows (rows 28 b / 11 to
//   28 (b + 1) / 11 - 1).
// Only integer arithmetic and exactly rounded double operations are used, so
// the same files give the same bytes on every machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/tablas.h"

namespace {

constexpr int LADO = 28;
constexpr int PIXELES = LADO * LADO;

uint32_t leer_u32(std::FILE* f)
{
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4) {
        return 0;
    }
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
           b[3];
}

// The images and labels of one pair of files, appended; false on a malformed pair.
bool leer_par(const char* ruta_imagenes, const char* ruta_etiquetas, std::vector<unsigned char>& imagenes,
              std::vector<unsigned char>& etiquetas)
{
    std::FILE* fi = std::fopen(ruta_imagenes, "rb");
    std::FILE* fe = std::fopen(ruta_etiquetas, "rb");
    bool bien = fi != nullptr && fe != nullptr;
    if (bien) {
        const uint32_t mi = leer_u32(fi);
        const uint32_t n = leer_u32(fi);
        const uint32_t filas = leer_u32(fi);
        const uint32_t columnas = leer_u32(fi);
        const uint32_t me = leer_u32(fe);
        const uint32_t ne = leer_u32(fe);
        bien = mi == 0x803 && me == 0x801 && n == ne && filas == LADO && columnas == LADO;
        if (bien) {
            const size_t antes = etiquetas.size();
            imagenes.resize((antes + n) * PIXELES);
            etiquetas.resize(antes + n);
            bien = std::fread(imagenes.data() + antes * PIXELES, 1, static_cast<size_t>(n) * PIXELES, fi) ==
                       static_cast<size_t>(n) * PIXELES &&
                   std::fread(etiquetas.data() + antes, 1, n, fe) == n;
        }
    }
    if (fi != nullptr) {
        std::fclose(fi);
    }
    if (fe != nullptr) {
        std::fclose(fe);
    }
    return bien;
}

// The mean of p over rows f0..f1-1 and columns c0..c1-1.
double media(const unsigned char* im, int f0, int f1, int c0, int c1)
{
    long suma = 0;
    for (int f = f0; f < f1; ++f) {
        for (int c = c0; c < c1; ++c) {
            suma += im[f * LADO + c];
        }
    }
    return static_cast<double>(suma) / (255.0 * (f1 - f0) * (c1 - c0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || (argc - 3) % 2 != 0) {
        std::fprintf(stderr, "uso: %s vectores.txt campos.txt imagenes.idx etiquetas.idx [...]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> imagenes;
    std::vector<unsigned char> etiquetas;
    for (int a = 3; a < argc; a += 2) {
        if (!leer_par(argv[a], argv[a + 1], imagenes, etiquetas)) {
            std::fprintf(stderr, "%s: %s y %s no son un par de ficheros IDX de imagenes de 28 x 28\n", argv[0],
                         argv[a], argv[a + 1]);
            return 1;
        }
    }
    const size_t n = etiquetas.size() < static_cast<size_t>(CAP_ELEM) ? etiquetas.size() : CAP_ELEM;
    std::FILE* fv = std::fopen(argv[1], "w");
    std::FILE* fc = std::fopen(argv[2], "w");
    if (fv == nullptr || fc == nullptr) {
        std::fprintf(stderr, "%s: no se pueden escribir %s y %s\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    std::fprintf(fv, "%zu\n", n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* im = imagenes.data() + i * PIXELES;
        double x[DIM_VEC];
        int k = 0;
        for (int bf = 0; bf < 4; ++bf) {
            for (int bc = 0; bc < 4; ++bc) {
                x[k++] = media(im, 7 * bf, 7 * bf + 7, 7 * bc, 7 * bc + 7);
            }
        }
        for (int b = 0; b < 14; ++b) {
            x[k++] = media(im, 2 * b, 2 * b + 2, 0, LADO);
        }
        for (int b = 0; b < 7; ++b) {
            x[k++] = media(im, 0, LADO, 4 * b, 4 * b + 4);
        }
        long total = 0;
        long claros = 0;
        long momento = 0;
        for (int f = 0; f < LADO; ++f) {
            for (int c = 0; c < LADO; ++c) {
                const int p = im[f * LADO + c];
                total += p;
                claros += 2 * p > 255;
                momento += static_cast<long>(f) * p;
            }
        }
        x[k++] = static_cast<double>(total) / (255.0 * PIXELES);
        x[k++] = static_cast<double>(claros) / PIXELES;
        x[k++] = total > 0 ? static_cast<double>(momento) / (27.0 * static_cast<double>(total)) : 0.5;
        for (int j = 0; j < DIM_VEC; ++j) {
            std::fprintf(fv, j + 1 < DIM_VEC ? "%.6f " : "%.6f\n", 2.0 * x[j] - 1.0);
        }

        double campo[NUM_CAMPOS];
        int c = 0;
        campo[c++] = etiquetas[i] / 9.0;
        for (int u = 1; u <= 11; ++u) {
            long encima = 0;
            for (int p = 0; p < PIXELES; ++p) {
                encima += 12 * im[p] >= 255 * u;
            }
            campo[c++] = static_cast<double>(encima) / PIXELES;
        }
        for (int b = 0; b < 11; ++b) {
            campo[c++] = media(im, LADO * b / 11, LADO * (b + 1) / 11, 0, LADO);
        }
        for (int j = 0; j < NUM_CAMPOS; ++j) {
            std::fprintf(fc, j + 1 < NUM_CAMPOS ? "%.6f " : "%.6f\n", campo[j]);
        }
    }
    const bool bien = std::fclose(fv) == 0 && std::fclose(fc) == 0;
    if (!bien) {
        std::fprintf(stderr, "%s: error al escribir los ficheros\n", argv[0]);
        return 1;
    }
    return 0;
}
