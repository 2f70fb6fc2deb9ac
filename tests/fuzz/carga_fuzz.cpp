// libFuzzer target over the loading path: arbitrary bytes for the vectors
// file and the fields file, and an optional count argument. Each input is
// written to two files and loaded as the program loads them (cargar), once
// with the reader and once with the plain loop of fscanf calls; the results
// and tables must agree bit for bit, and nothing may be read or written out
// of bounds.
//
// Input layout (FuzzedDataProvider): a flag for the count argument and its
// text, the vectors file, then the fields file (the rest).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/ejecucion.h"
#include "run/lector.h"

namespace {

// Elements loaded at most per input: enough for every reading path, few
// enough for thousands of runs a second.
constexpr int32_t MAX_FUZZ = 64;

std::string escribir(const char* nombre, const std::string& bytes)
{
    static const std::string dir = [] {
        char plantilla[] = "/tmp/vecpal_fuzz.XXXXXX";
        if (mkdtemp(plantilla) == nullptr) {
            std::abort();
        }
        return std::string(plantilla);
    }();
    const std::string ruta = dir + "/" + nombre;
    std::FILE* f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::abort();
    }
    return ruta;
}

float vectores_a[MAX_FUZZ * DIM_VEC];
float vectores_b[MAX_FUZZ * DIM_VEC];
float campos_a[MAX_FUZZ * NUM_CAMPOS];
float campos_b[MAX_FUZZ * NUM_CAMPOS];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam)
{
    FuzzedDataProvider fdp(datos, tam);
    const bool con_argumento = fdp.ConsumeBool();
    const std::string argumento = fdp.ConsumeRandomLengthString(24);
    const std::string vectores = fdp.ConsumeRandomLengthString(1 << 16);
    const std::string campos = fdp.ConsumeRemainingBytesAsString();
    const char* num_vec = con_argumento ? argumento.c_str() : nullptr;

    const std::string rv = escribir("v.txt", vectores);
    const std::string rc = escribir("c.txt", campos);
    // The program's loading, with at most MAX_FUZZ elements, by the reader
    // and by the plain loop.
    std::memset(vectores_a, 0, sizeof vectores_a);
    std::memset(vectores_b, 0, sizeof vectores_b);
    std::memset(campos_a, 0, sizeof campos_a);
    std::memset(campos_b, 0, sizeof campos_b);
    int32_t na = 0;
    int32_t nb = 0;
    const carga a = cargar(rv.c_str(), rc.c_str(), num_vec, MAX_FUZZ, vectores_a, campos_a, &na, leer_reales);
    const carga b =
        cargar(rv.c_str(), rc.c_str(), num_vec, MAX_FUZZ, vectores_b, campos_b, &nb, leer_reales_literal);
    if (a != b || na != nb || std::memcmp(vectores_a, vectores_b, sizeof vectores_a) != 0 ||
        std::memcmp(campos_a, campos_b, sizeof campos_a) != 0) {
        std::abort();
    }
    return 0;
}
