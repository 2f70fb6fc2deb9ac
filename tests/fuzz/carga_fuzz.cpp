// libFuzzer target over the loading path: arbitrary bytes for the vectors
// file and the fields file, and an optional count argument. Each input is
// written to two files and loaded as the program loads them, once with the
// reader and once with the plain loop of fscanf calls; the tables must agree
// bit for bit, and nothing may be read or written out of bounds.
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

float tabla_a[MAX_FUZZ * DIM_VEC];
float tabla_b[MAX_FUZZ * DIM_VEC];

// Loads one file the program's way: count (vectors file only), then numbers.
bool cargar(const std::string& ruta, bool con_cuenta, const char* num_vec, int32_t* nvec, bool literal,
            float* tabla, int64_t por_elemento)
{
    std::FILE* f = std::fopen(ruta.c_str(), "r");
    if (f == nullptr) {
        std::abort();
    }
    if (con_cuenta && !leer_cuenta(f, num_vec, nvec)) {
        std::fclose(f);
        return false;
    }
    const int64_t n = *nvec < 0 ? 0 : *nvec > MAX_FUZZ ? MAX_FUZZ : *nvec;
    std::memset(tabla, 0, sizeof tabla_a);
    if (literal) {
        leer_reales_literal(f, tabla, n * por_elemento);
    } else {
        leer_reales(f, tabla, n * por_elemento);
    }
    std::fclose(f);
    return true;
}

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
    int32_t na = 0;
    int32_t nb = 0;
    const bool ok_a = cargar(rv, true, num_vec, &na, false, tabla_a, DIM_VEC);
    const bool ok_b = cargar(rv, true, num_vec, &nb, true, tabla_b, DIM_VEC);
    if (ok_a != ok_b || na != nb || std::memcmp(tabla_a, tabla_b, sizeof tabla_a) != 0) {
        std::abort();
    }
    if (!ok_a || na > CAP_ELEM) {
        return 0;  // the program stops here with its error line
    }
    cargar(rc, false, nullptr, &na, false, tabla_a, NUM_CAMPOS);
    cargar(rc, false, nullptr, &nb, true, tabla_b, NUM_CAMPOS);
    if (std::memcmp(tabla_a, tabla_b, sizeof tabla_a) != 0) {
        std::abort();
    }
    return 0;
}
