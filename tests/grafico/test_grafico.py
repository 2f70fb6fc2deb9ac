# Tests of vecpal_grafico, the figure of a run: reading the results file and
# the console output (Lectura), the one-line failures (Errores) and the
# figures of real and hand-written runs (Figuras).
#
# The runs are made by the built vecpal_s and vecpal_p, and vecpal_m under
# mpirun where it is built, on the bundled example data and on the recorded
# extreme data, once for the module; every drawing runs in a fresh temporary
# directory of its own. CTest passes the paths:
#   VECPAL_GRAFICO, VECPAL_S, VECPAL_P, VECPAL_EJEMPLO, VECPAL_DATOS, and
#   VECPAL_M and MPIRUN where vecpal_m is built.

import importlib.util
import math
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

GRAFICO = os.environ["VECPAL_GRAFICO"]
VECPAL_S = os.environ["VECPAL_S"]
VECPAL_P = os.environ["VECPAL_P"]
VECPAL_M = os.environ.get("VECPAL_M")
MPIRUN = os.environ.get("MPIRUN")
EJEMPLO = os.environ["VECPAL_EJEMPLO"]
DATOS = os.environ["VECPAL_DATOS"]

# The figure: A4 landscape at 150 dots per inch for PNG, in points otherwise.
PNG_ANCHO, PNG_ALTO = 1753, 1240
PUNTOS_ANCHO, PUNTOS_ALTO = "841.68", "595.44"

espec = importlib.util.spec_from_file_location("vecpal_grafico", GRAFICO)
grafico = importlib.util.module_from_spec(espec)
espec.loader.exec_module(grafico)

# The runs, by name: a directory holding the results file and consola.txt.
EJECUCIONES = {}
raiz_ejecuciones = None


def ejecutar_vecpal(nombre, programa, argumentos, entorno=None):
    directorio = os.path.join(raiz_ejecuciones, nombre)
    os.mkdir(directorio)
    orden = [programa] + argumentos
    if programa == VECPAL_M:
        # Two processes, unbound so that each may have a thread of its own;
        # mpirun ends a run left waiting.
        orden = [MPIRUN, "--allow-run-as-root", "--oversubscribe", "--bind-to", "none", "--timeout", "60",
                 "-np", "2"] + orden
    with open(os.path.join(directorio, "consola.txt"), "wb") as consola:
        subprocess.run(orden, cwd=directorio, stdout=consola, check=True,
                       env=dict(os.environ, **(entorno or {})))
    salida = {VECPAL_P: "vecpal_p.out", VECPAL_M: "vecpal_m.out"}.get(programa, "vecpal_s.out")
    EJECUCIONES[nombre] = (os.path.join(directorio, salida), os.path.join(directorio, "consola.txt"))


def setUpModule():
    global raiz_ejecuciones
    raiz_ejecuciones = tempfile.mkdtemp(prefix="vecpal_grafico_ejecuciones.")
    ejemplo = [os.path.join(EJEMPLO, "vectores.txt"), os.path.join(EJEMPLO, "campos.txt")]
    # 2,000 elements: seven counts tried, 95 groups kept, 51 of them empty and 4 of one member.
    ejecutar_vecpal("ejemplo", VECPAL_S, ejemplo)
    # The first 50 elements: six counts tried (the sixth gains less than 0.01), 85 groups.
    ejecutar_vecpal("cincuenta", VECPAL_S, ejemplo + ["50"])
    ejecutar_vecpal("paralelo", VECPAL_P, ejemplo + ["50"], {"OMP_NUM_THREADS": "2"})
    if VECPAL_M:
        ejecutar_vecpal("distribuido", VECPAL_M, ejemplo + ["50"], {"OMP_NUM_THREADS": "1"})
    # No element: 45 groups, all empty, every field at its starting bounds.
    ejecutar_vecpal("cero", VECPAL_S, ejemplo + ["0"])
    ejecutar_vecpal("uno", VECPAL_S, ejemplo + ["1"])
    # nan, inf and huge values everywhere: every index nan, a nan density,
    # infinite and huge medians, centroid components wider than their column.
    extremos = os.path.join(DATOS, "extremos")
    ejecutar_vecpal("extremos", VECPAL_S, [os.path.join(extremos, "vectores.txt"),
                                           os.path.join(extremos, "campos.txt")])


def tearDownModule():
    shutil.rmtree(raiz_ejecuciones)


def leer(ruta):
    with open(ruta) as f:
        return f.read()


# ---------------------------------------------------------------- runs by hand
# Files of a run written from the programs' layouts, for what a real run
# cannot be steered to: 35 groups kept, 40 groups, two six-digit sizes side by
# side, nan medians.

def tabla(valores, formato):
    """Rows of ten values, then the rest (an empty line when none is left)."""
    completas = len(valores) // 10 * 10
    filas = [valores[i:i + 10] for i in range(0, completas, 10)] + [valores[completas:]]
    return "".join("".join(formato % v for v in fila) + "\n" for fila in filas)


def run_a_mano(ngrupos, tamanos, densidades, campos, indices=None):
    """The results file and, with the indices, the console of a run of
    ngrupos groups whose centroid k has every component k / 100."""
    centroides = [[k / 100.0] * 40 for k in range(ngrupos)]
    resultados = ">> Centroides de los clusters\n\n"
    resultados += "".join("".join("%7.3f" % x for x in c) + "\n" for c in centroides)
    resultados += "\n\n>> Numero de clusteres: %d. Numero de vectores en cada cluster:\n\n" % ngrupos
    resultados += tabla(tamanos, "%6d")
    resultados += "\n\n>> Densidad de los clusters: a[i]\n\n" + tabla(densidades, "%9.2f")
    resultados += "\n\n>> Analisis de campos (medianas) en los grupos\n\n"
    resultados += "".join("Campo: %2d - mmax: %4.2f (grupo %2d) - mmin: %4.2f (grupo %2d)\n" % ((c,) + campos[c])
                          for c in range(23)) + "\n\n"
    if indices is None:
        return resultados, None
    consola = "\n*** Ejecucion serie ***\n\n" + "".join("CVI/ngrupos: %f \n" % i for i in indices)
    consola += "\n>> Centroides 0, 20, 40...\n"
    consola += "".join("\n  cent%2d -- " % k + "".join("%5.1f" % x for x in centroides[k]) + "\n"
                       for k in range(0, ngrupos, 20))
    consola += "\n>> Numero de clusteres: %d. Tamanno de los grupos:\n\n" % ngrupos + tabla(tamanos, "%6d")
    consola += "\n>> Densidad de los clusters: a[i]\n\n" + tabla(densidades, "%9.2f")
    consola += "\n>> Analisis de campos en los grupos\n\n"
    consola += "".join("Campo: %2d - max: %4.2f (grupo %2d) - min: %4.2f (grupo %2d)\n" % ((c,) + campos[c])
                       for c in range(23)) + "\n"
    consola += "t_lec,0.250000\nt_clust,2.000000\nt_camp,0.125000\nTexe_s,2.500000\n"
    return resultados, consola


# 35 groups: the first index is below -0.99, so the search stops at once.
# Groups 0 and 1 hold 105,820 elements each, whose six-digit columns touch.
TREINTA_Y_CINCO = run_a_mano(
    35, [105820, 105820] + [0] * 33, [1.5, 2.25] + [0.0] * 33,
    [(0.9, 1, 0.2, 0)] + [(float("nan"), 0, 0.5, 1)] + [(-1.0, 0, 2.0, 0)] * 21, indices=[-0.995])
# 40 groups, a multiple of ten: the tables end with an empty line.
CUARENTA = run_a_mano(40, [1] * 40, [0.0] * 40, [(0.5, 39, 0.25, 38)] * 23)


def escribir_a_mano(directorio, run):
    resultados, consola = run
    rutas = [os.path.join(directorio, "a_mano.out")]
    with open(rutas[0], "w") as f:
        f.write(resultados)
    if consola is not None:
        rutas.append(os.path.join(directorio, "a_mano.txt"))
        with open(rutas[1], "w") as f:
            f.write(consola)
    return rutas


def editar_ejecucion(directorio, nombre, cambios):
    """Copies of a run's two files with the same replacements made in both."""
    rutas = []
    for ruta in EJECUCIONES[nombre]:
        texto = leer(ruta)
        for antes, despues in cambios:
            assert antes in texto, antes
            texto = texto.replace(antes, despues)
        rutas.append(os.path.join(directorio, os.path.basename(ruta)))
        with open(rutas[-1], "w") as f:
            f.write(texto)
    return rutas


# The example run with a nan and an infinite density (groups 1 and 2) and a
# nan and a -nan median (field 0's largest, field 1's smallest).
CAMBIOS_NO_FINITOS = [("     0.00     1.32     2.54", "     0.00      inf     -nan"),
                      ("0.91 (grupo 15)", " nan (grupo 15)"), ("0.15 (grupo 68)", "-nan (grupo 68)")]


class Lectura(unittest.TestCase):
    """The numbers read back from the files of real and hand-written runs."""

    def test_ejemplo(self):
        resultados = grafico.leer_resultados(EJECUCIONES["ejemplo"][0])
        self.assertEqual(resultados["ngrupos"], 95)
        self.assertEqual(len(resultados["centroides"]), 95)
        self.assertEqual(resultados["centroides"][0][:3], [-0.503, 0.279, 0.853])
        self.assertEqual(resultados["tamanos"][:3], [0, 72, 115])
        self.assertEqual(resultados["tamanos"][90:], [29, 52, 0, 35, 0])
        self.assertEqual(sum(resultados["tamanos"]), 2000)
        self.assertEqual(resultados["densidades"][:3], [0.0, 1.32, 2.54])
        campo = resultados["campos"][0]
        self.assertEqual((campo["mmax"], campo["gmax"], campo["mmin"], campo["gmin"]), (0.91, 15, 0.05, 63))
        consola = grafico.leer_consola(EJECUCIONES["ejemplo"][1], resultados)
        self.assertEqual(consola["indices"][0], 0.724648)
        self.assertEqual(consola["indices"][-1], 0.868334)
        self.assertEqual(len(consola["indices"]), 7)
        self.assertEqual(consola["ejecucion"], {"modo": "serie", "programa": "vecpal_s", "rotulo": None})
        self.assertEqual(sorted(consola["tiempos"]), ["t_camp", "t_clust", "t_lec", "total"])

    def test_paralelo(self):
        resultados = grafico.leer_resultados(EJECUCIONES["paralelo"][0])
        consola = grafico.leer_consola(EJECUCIONES["paralelo"][1], resultados)
        self.assertEqual(consola["ejecucion"], {"modo": "paralela", "programa": "vecpal_p", "rotulo": "2 hilos"})
        self.assertEqual(len(consola["indices"]), 6)
        self.assertEqual(resultados["ngrupos"], 85)

    @unittest.skipUnless(VECPAL_M, "vecpal_m is not built")
    def test_distribuido(self):
        resultados = grafico.leer_resultados(EJECUCIONES["distribuido"][0])
        consola = grafico.leer_consola(EJECUCIONES["distribuido"][1], resultados)
        self.assertEqual(consola["ejecucion"], {"modo": "distribuida", "programa": "vecpal_m", "rotulo": "2 procesos"})
        self.assertEqual(consola["indices"], grafico.leer_consola(EJECUCIONES["cincuenta"][1], resultados)["indices"])
        self.assertEqual(sorted(consola["tiempos"]), ["t_camp", "t_clust", "t_lec", "total"])

    def test_valores_no_finitos_y_anchos(self):
        resultados = grafico.leer_resultados(EJECUCIONES["extremos"][0])
        fila = resultados["centroides"][0]
        self.assertEqual(fila[:3], [-0.129, float("-inf"), 0.273])
        self.assertTrue(math.isnan(fila[3]) and math.isnan(fila[14]))
        # "nan" and then a number of 38 digits with nothing between them.
        self.assertEqual(fila[15], 27272726861743015896807853481302949888.0)
        self.assertEqual(fila[16], float("inf"))
        self.assertTrue(math.isnan(resultados["densidades"][0]))
        self.assertEqual(resultados["campos"][1]["mmin"], float("-inf"))
        self.assertEqual(resultados["campos"][17]["mmax"], 340282346638528859811704183484516925440.0)
        consola = grafico.leer_consola(EJECUCIONES["extremos"][1], resultados)
        self.assertEqual(len(consola["indices"]), 7)
        self.assertTrue(all(math.isnan(i) for i in consola["indices"]))

    def test_a_mano(self):
        with tempfile.TemporaryDirectory() as d:
            ruta, ruta_consola = escribir_a_mano(d, TREINTA_Y_CINCO)
            resultados = grafico.leer_resultados(ruta)
            self.assertEqual(resultados["tamanos"][:3], [105820, 105820, 0])
            self.assertTrue(math.isnan(resultados["campos"][1]["mmax"]))
            self.assertEqual(grafico.leer_consola(ruta_consola, resultados)["indices"], [-0.995])
            ruta, = escribir_a_mano(d, CUARENTA)
            resultados = grafico.leer_resultados(ruta)
            self.assertEqual((resultados["ngrupos"], resultados["tamanos"]), (40, [1] * 40))


# ---------------------------------------------------------------- failures

def sin_cambios(texto):
    return texto


def cortar_bytes(n):
    return lambda texto: texto[:n]


def primeras_lineas(n):
    return lambda texto: "".join(texto.splitlines(True)[:n])


def cambiar(antes, despues):
    def cambio(texto):
        assert antes in texto, antes
        return texto.replace(antes, despues, 1)
    return cambio


def anadir(extra):
    return lambda texto: texto + extra


# Each case: a name; the results file (a run's file, changed, or another file);
# the console (None, or a run's console, changed); the file the message must
# name; its line, or None for a file that cannot be opened; a piece of the message.
# The example's results file: centroids on lines 3 to 97, the sizes' heading on
# 100 and the sizes on 102 to 111, the densities on 116 to 125, the fields on
# 130 to 152, two empty lines on 153 and 154. Its console: the banner on line
# 2, the indices on 4 to 10, the sizes' heading on 24 and the sizes on 26 to
# 35, the densities on 39 to 48, the fields on 52 to 74, the timings on 76 to 79.
R = "vecpal_s.out"
C = "consola.txt"
CASOS_DE_ERROR = [
    ("resultados que no existen", None, None, "no_existe.out", None, "no se puede abrir"),
    ("resultados vacios", ("ejemplo", R, cortar_bytes(0)), None, R, 1, "vacio"),
    ("una consola por resultados", ("ejemplo", C, sin_cambios), None, C, 1, "no es un fichero de resultados"),
    ("un fichero de vectores por resultados", "vectores", None, "vectores.txt", 1, "no es un fichero de resultados"),
    ("resultados cortados en un centroide", ("ejemplo", R, cortar_bytes(30 + 3 * 281 + 100)), None, R, 6,
     "componentes de un centroide"),
    ("resultados cortados tras los centroides", ("ejemplo", R, primeras_lineas(97)), None, R, 98, "se corta"),
    ("resultados cortados en los tamanos", ("ejemplo", R, primeras_lineas(105)), None, R, 106, "se corta"),
    ("resultados cortados antes del final", ("ejemplo", R, primeras_lineas(153)), None, R, 154, "se corta"),
    ("resultados con algo detras", ("ejemplo", R, anadir("t_lec,0.004942\n")), None, R, 155, "de mas"),
    ("otro numero de clusteres", ("ejemplo", R, cambiar("clusteres: 95.", "clusteres: 85.")), None, R, 100,
     "85 clusteres y hay 95 centroides"),
    ("un tamano de menos", ("ejemplo", R, cambiar("    29    52     0    35     0\n", "    29    52     0    35\n")),
     None, R, 111, "tamanos"),
    ("una densidad sin sus decimales", ("ejemplo", R, cambiar("     1.36", "     1.3 ")), None, R, 117, "densidades"),
    ("un grupo que no existe", ("ejemplo", R, cambiar("(grupo 15)", "(grupo 95)")), None, R, 130, "grupo 95"),
    ("un campo fuera de su sitio", ("ejemplo", R, cambiar("Campo:  1 -", "Campo:  2 -")), None, R, 131, "campo 1"),
    ("la consola de otra cuenta", ("ejemplo", R, sin_cambios), ("cincuenta", C, sin_cambios), C, 23,
     "otra ejecucion: 85 grupos"),
    ("la consola de otros datos con la misma cuenta", ("cero", R, sin_cambios), ("uno", C, sin_cambios), C, 19,
     "otra ejecucion: sus tamanos"),
    ("la consola con otra densidad", ("ejemplo", R, sin_cambios), ("ejemplo", C, cambiar("     1.36", "     1.37")), C,
     40, "sus densidades"),
    ("la consola con otro campo", ("ejemplo", R, sin_cambios), ("ejemplo", C, cambiar("(grupo 15)", "(grupo 16)")), C,
     52, "el campo 0"),
    ("la consola cortada", ("ejemplo", R, sin_cambios), ("ejemplo", C, primeras_lineas(77)), C, 78, "t_camp"),
    ("la consola de una ejecucion que fallo", ("ejemplo", R, sin_cambios),
     ("ejemplo", C, lambda t: "".join(t.splitlines(True)[:10]) + "Error al abrir el fichero vecpal_s.out\n"), C, 11,
     "CVI/ngrupos"),
    ("la consola con otro titular", ("ejemplo", R, sin_cambios), ("ejemplo", C, cambiar("serie", "en serie")), C, 2,
     "no es una salida de consola"),
    ("una consola de vecpal_m sin su cuenta de procesos", ("ejemplo", R, sin_cambios),
     ("ejemplo", C, cambiar("Ejecucion serie", "Ejecucion distribuida: procesos")), C, 2,
     "no es una salida de consola"),
    ("una consola de vecpal_m con el tiempo de vecpal_s", ("ejemplo", R, sin_cambios),
     ("ejemplo", C, cambiar("Ejecucion serie", "Ejecucion distribuida: 3 procesos")), C, 79,
     "Texe_m"),
    ("resultados por consola", ("ejemplo", R, sin_cambios), ("ejemplo", R, sin_cambios), R, 1,
     "no es una salida de consola"),
]


def ejecutar_grafico(argumentos, directorio):
    return subprocess.run([GRAFICO] + argumentos, cwd=directorio, capture_output=True, text=True)


class Errores(unittest.TestCase):
    """Every input that cannot be drawn ends with one line on standard error
    naming the file and the line, exit status 1 and no file left behind."""

    def comprobar_fallo(self, r, directorio, antes, principio):
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertTrue(r.stderr.startswith("vecpal_grafico: " + principio), r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertEqual(sorted(os.listdir(directorio)), antes)

    def preparar(self, d, origen):
        if origen is None:
            return None
        if origen == "vectores":
            shutil.copy(os.path.join(EJEMPLO, "vectores.txt"), d)
            return "vectores.txt"
        nombre, fichero, cambio = origen
        ruta = EJECUCIONES[nombre][0 if fichero == R else 1]
        nuevo = os.path.join(d, fichero)
        # A file named twice (the results file as its own console) is made once.
        if not os.path.exists(nuevo):
            with open(nuevo, "w") as f:
                f.write(cambio(leer(ruta)))
        return fichero

    def test_entradas_que_no_se_dibujan(self):
        for nombre, resultados, consola, fichero, linea, trozo in CASOS_DE_ERROR:
            with self.subTest(nombre), tempfile.TemporaryDirectory() as d:
                argumentos = [self.preparar(d, resultados) or "no_existe.out"]
                if consola is not None:
                    argumentos.append(self.preparar(d, consola))
                antes = sorted(os.listdir(d))
                r = ejecutar_grafico(argumentos + ["-o", "figura.png"], d)
                donde = fichero + (": " if linea is None else ", linea %d: " % linea)
                self.comprobar_fallo(r, d, antes, donde)
                self.assertIn(trozo, r.stderr)

    def test_ordenes_mal_dadas(self):
        uso = "uso: vecpal_grafico RESULTADOS [CONSOLA] [-o SALIDA]"
        casos = [([], uso), (["r.out", "c.txt", "otro"], uso), (["r.out", "-o"], uso), (["r.out", "-x"], uso),
                 (["r.out", "-o", "a.png", "-o", "b.png"], uso),
                 (["r.out", "-o", "figura.jpg"], "figura.jpg: formato desconocido '.jpg'"),
                 (["r.out", "-o", "figura"], "figura: formato desconocido"),
                 (["r.out", "-o", "no_hay/figura.png"], "no_hay/figura.png: no se puede escribir"),
                 (["r.out", "-o", "r.out.png", "r.out.png"], "r.out.png: la figura taparia")]
        for argumentos, principio in casos:
            with self.subTest(" ".join(argumentos)), tempfile.TemporaryDirectory() as d:
                shutil.copy(EJECUCIONES["ejemplo"][0], os.path.join(d, "r.out"))
                shutil.copy(EJECUCIONES["ejemplo"][0], os.path.join(d, "r.out.png"))
                self.comprobar_fallo(ejecutar_grafico(argumentos, d), d, ["r.out", "r.out.png"], principio)

    def test_no_queda_el_temporal_si_no_se_puede_mover(self):
        # The figure is drawn and written beside SALIDA, which is a directory:
        # the rename fails and the temporary file goes.
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(EJECUCIONES["ejemplo"][0], d)
            os.mkdir(os.path.join(d, "figura.png"))
            r = ejecutar_grafico([R, "-o", "figura.png"], d)
            self.comprobar_fallo(r, d, ["figura.png", R], "figura.png: no se puede escribir")
            self.assertEqual(os.listdir(os.path.join(d, "figura.png")), [])


# ---------------------------------------------------------------- figures

def datos_de_lineas(ax):
    return [l for l in ax.get_lines() if len(l.get_xdata()) > 0]


def comprobar_paneles(prueba, fig, resultados, consola):
    """Every panel holds the run's data."""
    from matplotlib.image import AxesImage
    paneles = {ax.get_label(): ax for ax in fig.axes if ax.get_label()}
    for nombre in ("busqueda", "tamanos", "densidades", "centroides", "campos", "tiempos"):
        prueba.assertIn(nombre, paneles)
        prueba.assertTrue(paneles[nombre].get_title(), nombre)
    ngrupos = resultados["ngrupos"]
    tamanos = resultados["tamanos"]

    barras = paneles["tamanos"].patches
    prueba.assertEqual([b.get_height() for b in barras], tamanos)
    vacios = [g for g, n in enumerate(tamanos) if n == 0]
    marcas = [list(l.get_xdata()) for l in datos_de_lineas(paneles["tamanos"])]
    if vacios:
        prueba.assertIn(vacios, marcas)
    prueba.assertIn("%d elementos" % sum(tamanos), paneles["tamanos"].get_title())

    prueba.assertGreaterEqual(len(paneles["densidades"].patches), ngrupos)
    un_miembro = [g for g, n in enumerate(tamanos) if n == 1]
    if un_miembro:
        prueba.assertIn(un_miembro, [list(l.get_xdata()) for l in datos_de_lineas(paneles["densidades"])])

    imagenes = [i for i in paneles["centroides"].get_images() if isinstance(i, AxesImage)]
    prueba.assertEqual(len(imagenes), 1)
    prueba.assertEqual(imagenes[0].get_array().shape, (ngrupos, 40))

    # Two marks on every field's row.
    filas = [y for l in datos_de_lineas(paneles["campos"]) if len(l.get_xdata()) == 1 for y in l.get_ydata()]
    prueba.assertEqual(sorted(filas), sorted(list(range(23)) * 2))

    if consola is None:
        for nombre in ("busqueda", "tiempos"):
            prueba.assertTrue(any("sin CONSOLA" in t.get_text() for t in paneles[nombre].texts))
        return
    indices = consola["indices"]
    cuentas = [35 + 10 * i for i in range(len(indices))]
    linea = datos_de_lineas(paneles["busqueda"])[0]
    prueba.assertEqual(list(linea.get_xdata()), cuentas)
    prueba.assertEqual([y for y in linea.get_ydata() if not math.isnan(y)], [i for i in indices if not math.isnan(i)])
    prueba.assertIn("%d grupos" % ngrupos, paneles["busqueda"].get_title())
    # A stacked bar's width is its right edge less its left one.
    anchos = [round(b.get_width(), 9) for b in paneles["tiempos"].patches]
    t = consola["tiempos"]
    prueba.assertEqual(anchos, [t["t_lec"], t["t_clust"], t["t_camp"], t["total"]])


def tamano_png(contenido):
    # The IHDR chunk follows the eight-byte signature: length, type, width, height.
    return struct.unpack(">II", contenido[16:24])


class Figuras(unittest.TestCase):
    """Each run drawn in the requested format and size, with all six panels
    holding its data."""

    def test_figuras(self):
        # A case: its name, how its files are made in the directory, the output.
        casos = [
            ("ejemplo", lambda d: list(EJECUCIONES["ejemplo"]), "figura.png"),
            ("ejemplo sin consola", lambda d: [EJECUCIONES["ejemplo"][0]], "figura.pdf"),
            ("vecpal_p", lambda d: list(EJECUCIONES["paralelo"]), "figura.svg"),
            *([("vecpal_m", lambda d: list(EJECUCIONES["distribuido"]), "figura.png")] if VECPAL_M else []),
            ("sin elementos", lambda d: list(EJECUCIONES["cero"]), "figura.png"),
            ("un elemento", lambda d: list(EJECUCIONES["uno"]), "figura.svg"),
            ("nan, inf y valores enormes", lambda d: list(EJECUCIONES["extremos"]), "figura.png"),
            ("nan e inf en medianas y densidades", lambda d: editar_ejecucion(d, "ejemplo", CAMBIOS_NO_FINITOS),
             "figura.pdf"),
            ("35 grupos", lambda d: escribir_a_mano(d, TREINTA_Y_CINCO), "figura.png"),
            ("la salida por defecto", lambda d: list(EJECUCIONES["cincuenta"]), None),
        ]
        for nombre, ficheros, salida in casos:
            with self.subTest(nombre), tempfile.TemporaryDirectory() as d:
                rutas = ficheros(d)
                antes = os.listdir(d)
                r = ejecutar_grafico(rutas + (["-o", salida] if salida else []), d)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
                salida = salida or "vecpal_grafico.png"
                self.assertEqual(sorted(os.listdir(d)), sorted(antes + [salida]))
                with open(os.path.join(d, salida), "rb") as f:
                    contenido = f.read()
                if salida.endswith(".png"):
                    self.assertEqual(contenido[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(tamano_png(contenido), (PNG_ANCHO, PNG_ALTO))
                elif salida.endswith(".svg"):
                    self.assertIn(b'width="%sp' % PUNTOS_ANCHO.encode(), contenido[:1000])
                    self.assertIn(b'height="%sp' % PUNTOS_ALTO.encode(), contenido[:1000])
                else:
                    self.assertEqual(contenido[:5], b"%PDF-")
                    self.assertIn(b"/MediaBox [ 0 0 %s %s ]" % (PUNTOS_ANCHO.encode(), PUNTOS_ALTO.encode()),
                                  contenido)
                resultados = grafico.leer_resultados(rutas[0])
                consola = grafico.leer_consola(rutas[1], resultados) if len(rutas) > 1 else None
                fig = grafico.dibujar_figura(resultados, consola)
                comprobar_paneles(self, fig, resultados, consola)

    def test_se_detiene_por_la_ganancia_o_por_el_limite(self):
        casos = [("ejemplo", "ganancia 0.003053 < 0.01"), ("cincuenta", "ganancia 0.009971 < 0.01"),
                 ("extremos", "llega al limite de 95 grupos; ultima ganancia nan")]
        for nombre, parada in casos:
            with self.subTest(nombre):
                resultados = grafico.leer_resultados(EJECUCIONES[nombre][0])
                consola = grafico.leer_consola(EJECUCIONES[nombre][1], resultados)
                fig = grafico.dibujar_figura(resultados, consola)
                busqueda = [ax for ax in fig.axes if ax.get_label() == "busqueda"][0]
                self.assertIn(parada, busqueda.get_title())


if __name__ == "__main__":
    unittest.main()
