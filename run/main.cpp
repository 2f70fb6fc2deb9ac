// vecpal_s: k-means grouping of element vectors, choice of the group count by
// a validity index, and per-group field medians.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "clustering/kmedias.h"
#include "common/reserva.h"
#include "evaluation/evaluacion.h"
#include "report/informes.h"
#include "run/ejecucion.h"

namespace {

timespec lectura_reloj()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

double intervalo(const timespec& s, const timespec& e)
{
    return static_cast<double>(e.tv_nsec - s.tv_nsec) / 1e9 + static_cast<double>(e.tv_sec - s.tv_sec);
}

// The input file at ruta opened for reading, or the run ends with its failure line.
std::FILE* abrir_entrada(const char* ruta)
{
    std::FILE* f = std::fopen(ruta, "r");
    if (f == nullptr) {
        std::printf("[!] Error al abrir el fichero %s\n", ruta);
        std::exit(-1);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::printf("[!] ERROR: %s bd_vectores bd_campos [num_vec]\n", argv[0] != nullptr ? argv[0] : "");
        return -1;
    }
    const char* bd_vectores = argv[1];
    const char* bd_campos = argv[2];
    const char* num_vec = argc == 4 ? argv[3] : nullptr;

    float cent[CAP_GRUPOS][DIM_VEC];
    int32_t asig[CAP_ELEM];
    float densidad[CAP_GRUPOS];
    int32_t nvec = 0;

    std::setbuf(stdout, nullptr);
    std::printf("\n*** Ejecucion serie ***\n\n");
    const timespec t0 = lectura_reloj();
    const timespec t1 = lectura_reloj();

    std::FILE* fv = abrir_entrada(bd_vectores);
    if (!leer_cuenta(fv, num_vec, &nvec)) {
        std::printf("[!] ERROR: no se puede leer el numero de vectores de %s\n", bd_vectores);
        std::exit(-1);
    }
    if (nvec > CAP_ELEM) {
        std::printf("[!] ERROR: el numero de vectores (%d) supera la capacidad (%d)\n", nvec, CAP_ELEM);
        std::exit(-1);
    }
    const int64_t nleer = nvec > 0 ? nvec : 0;
    // The vectors are read and their file closed before the fields file is
    // opened: one input file is open at a time, and a fields path that names
    // the vectors stream (/dev/fd/N) finds it closed.
    leer_reales(fv, &mvec[0][0], nleer * DIM_VEC);
    std::fclose(fv);
    std::FILE* fc = abrir_entrada(bd_campos);
    leer_reales(fc, &mcam[0][0], nleer * NUM_CAMPOS);
    std::fclose(fc);
    const timespec t2 = lectura_reloj();

    elegir_ngrupos(nvec, cent, asig, densidad);
    // After each phase its fast paths give their memory back: the analysis
    // and the results file allocate as the literal program does, and find at
    // least the memory it would find.
    liberar_reservas();
    const timespec t3 = lectura_reloj();
    const timespec t4 = lectura_reloj();

    analisis_campos(listag, mcam, info_cam);
    liberar_reservas();
    const timespec t5 = lectura_reloj();

    escribir_resultados(cent, densidad);
    const timespec t6 = lectura_reloj();

    mostrar_resultados(cent, densidad);
    std::printf("t_lec,%f\n", intervalo(t1, t2));
    std::printf("t_clust,%f\n", intervalo(t2, t3));
    std::printf("t_camp,%f\n", intervalo(t4, t5));
    std::printf("Texe_s,%f\n", intervalo(t0, t6));
    return 0;
}
