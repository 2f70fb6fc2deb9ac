#!/usr/bin/python3
# vecpal_grafico: the figure of one run of vecpal_s, vecpal_p or vecpal_m.
#
#   vecpal_grafico RESULTADOS [CONSOLA] [-o SALIDA]
#
# Reads the results file of a run (vecpal_s.out, vecpal_p.out or vecpal_m.out)
# and, when
# given, the saved console output of the same run, and draws one figure of six
# panels: the search over group counts, the group sizes, the densities, the
# centroids, the fields' extreme medians and the timings. Both files are read
# line by line against the layouts the programs write, so that a cut-off file,
# a file of another kind or a console of another run is reported, in one line
# on standard error naming the file and the line, before anything is drawn.
# The figure is written under a temporary name in the directory of SALIDA and
# renamed into place, so that a failed run leaves no file behind.
#
# It runs under the system's python3 with matplotlib alone (Debian's
# python3-matplotlib), on the Agg renderer: no display is needed.

import math
import os
import re
import sys
import tempfile

USO = "uso: vecpal_grafico RESULTADOS [CONSOLA] [-o SALIDA]"
SALIDA_POR_DEFECTO = "vecpal_grafico.png"
# The format follows the extension of SALIDA.
FORMATOS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}

# The programs' constants that the files reflect.
DIM_VEC = 40
NUM_CAMPOS = 23
GRUPOS_INICIAL = 35
PASO_GRUPOS = 10
CAP_GRUPOS = 100
UMBRAL_CVI = 0.01
# The search starts from this previous index, so the first gain is taken over it.
CVI_INICIAL = -1.0
# The starting bounds of a field's largest and smallest median; a field whose
# groups are all empty keeps both, in group 0.
COTA_MMAX = -1.0
COTA_MMIN = 2.0
MAX_CUENTAS_PROBADAS = (CAP_GRUPOS - 1 - GRUPOS_INICIAL) // PASO_GRUPOS + 1

# The page: A4 landscape; a PNG at 150 dots per inch is 1753 x 1240 pixels.
ANCHO_PULGADAS = 11.69
ALTO_PULGADAS = 8.27
PUNTOS_POR_PULGADA = 150
# How many times the typical magnitude of a panel's values a value may be
# before it is drawn as an outlier (limite_atipico).
FACTOR_ATIPICO = 1000.0

# The headings of the results file (the densities' one is the console's too).
TITULO_CENTROIDES = ">> Centroides de los clusters"
PATRON_TITULO_TAMANOS = re.compile(r">> Numero de clusteres: (\d+)\. Numero de vectores en cada cluster:")
TITULO_DENSIDADES = ">> Densidad de los clusters: a[i]"
TITULO_CAMPOS = ">> Analisis de campos (medianas) en los grupos"
PATRON_CAMPO = re.compile(
    r"Campo: *(\d+) - mmax: *(-?(?:\d+\.\d\d|nan|inf)) \(grupo *(\d+)\)"
    r" - mmin: *(-?(?:\d+\.\d\d|nan|inf)) \(grupo *(\d+)\)")

# The lines of the console output.
BANNER_SERIE = "*** Ejecucion serie ***"
PATRON_BANNER_PARALELO = re.compile(r"\*\*\* Ejecucion paralela: (\d+) hilos \*\*\*")
PATRON_BANNER_DISTRIBUIDO = re.compile(r"\*\*\* Ejecucion distribuida: (\d+) procesos \*\*\*")
PATRON_CVI = re.compile(r"CVI/ngrupos: (-?(?:\d+\.\d{6}|nan|inf)) ")
TITULO_CONSOLA_CENTROIDES = ">> Centroides 0, 20, 40..."
PATRON_CONSOLA_CENTROIDE = re.compile(r"  cent *(\d+) -- (.*)")
PATRON_CONSOLA_TAMANOS = re.compile(r">> Numero de clusteres: (\d+)\. Tamanno de los grupos:")
TITULO_CONSOLA_CAMPOS = ">> Analisis de campos en los grupos"
PATRON_CONSOLA_CAMPO = re.compile(
    r"Campo: *(\d+) - max: *(-?(?:\d+\.\d\d|nan|inf)) \(grupo *(\d+)\)"
    r" - min: *(-?(?:\d+\.\d\d|nan|inf)) \(grupo *(\d+)\)")
PASO_CENTROIDES_CONSOLA = 20
# The timing lines, in their order; the last label names the program.
TIEMPOS = ["t_lec", "t_clust", "t_camp"]
TIEMPO_TOTAL = {"serie": "Texe_s", "paralela": "Texe_p", "distribuida": "Texe_m"}
PATRON_TIEMPO = re.compile(r"([A-Za-z_]+),(-?\d+\.\d{6})")

# Numbers as the C library prints them with a fixed count of decimals: the
# decimals end each number, so numbers wider than their field, which the
# programs write with nothing between them, still come apart.
PATRON_NUMERO = {d: re.compile(r" *(-?(?:\d+\.\d{%d}|nan|inf))" % d) for d in (1, 2, 3)}

NOMBRE_FASE = {"t_lec": "lectura", "t_clust": "agrupamiento", "t_camp": "analisis de campos"}
COLOR_FASE = {"t_lec": "tab:blue", "t_clust": "tab:orange", "t_camp": "tab:green"}
COLOR_VACIO = "tab:red"
COLOR_UNO = "tab:orange"
COLOR_NO_FINITO = "tab:purple"
COLOR_NAN_MAPA = "0.6"
COLOR_ENCIMA = "#3d0008"
COLOR_DEBAJO = "#021a3b"
COLOR_MAX = "tab:red"
COLOR_MIN = "tab:blue"


class ErrorEntrada(Exception):
    """A file or an argument the figure cannot be made from; the message is the whole line."""


# ---------------------------------------------------------------- reading

def abrir_lector(ruta):
    """A reader of the lines of a file, which counts them for the messages."""
    try:
        fichero = open(ruta, "rb")
    except OSError as e:
        raise ErrorEntrada("%s: no se puede abrir (%s)" % (ruta, e.strerror or e))
    return {"ruta": ruta, "fichero": fichero, "numero": 0}


def leer_linea(lector):
    """The next line without its line end, or None at the end of the file."""
    lector["numero"] += 1
    try:
        linea = lector["fichero"].readline()
    except OSError as e:
        fallo(lector, "no se puede leer (%s)" % (e.strerror or e))
    if not linea:
        return None
    # The files are plain ASCII; any other byte only makes the line not match.
    return linea.decode("ascii", "replace").rstrip("\n").rstrip("\r")


def fallo(lector, mensaje):
    raise ErrorEntrada("%s, linea %d: %s" % (lector["ruta"], lector["numero"], mensaje))


def linea_necesaria(lector, que):
    """The next line, which must exist: `que` says what it should hold."""
    linea = leer_linea(lector)
    if linea is None:
        fallo(lector, "el fichero se corta aqui; falta %s" % que)
    return linea


def esperar_texto(lector, texto):
    linea = linea_necesaria(lector, "'%s'" % texto)
    if linea != texto:
        fallo(lector, "se esperaba '%s'" % texto)


def esperar_vacia(lector, antes_de):
    linea = linea_necesaria(lector, "una linea vacia antes de %s" % antes_de)
    if linea != "":
        fallo(lector, "se esperaba una linea vacia antes de %s" % antes_de)


def esperar_patron(lector, patron, que):
    linea = linea_necesaria(lector, que)
    encaje = patron.fullmatch(linea)
    if encaje is None:
        fallo(lector, "se esperaba %s" % que)
    return encaje


def esperar_fin(lector, tras):
    if leer_linea(lector) is not None:
        fallo(lector, "contenido de mas tras %s" % tras)


def numeros_de(texto, decimales):
    """The numbers of a line written with "%W.Df" and nothing else, as
    (value, text) pairs, or None when the line holds anything else."""
    patron = PATRON_NUMERO[decimales]
    numeros = []
    posicion = 0
    while posicion < len(texto):
        encaje = patron.match(texto, posicion)
        if encaje is None:
            return None
        numeros.append((float(encaje.group(1)), encaje.group(1)))
        posicion = encaje.end()
    return numeros


def leer_numeros(lector, cuantos, decimales, que):
    linea = linea_necesaria(lector, que)
    numeros = numeros_de(linea, decimales)
    if numeros is None:
        fallo(lector, "se esperaba %s, con %d decimales" % (que, decimales))
    if len(numeros) != cuantos:
        fallo(lector, "se esperaba %s: hay %d valores, no %d" % (que, len(numeros), cuantos))
    return [valor for valor, _ in numeros], linea


def leer_tamanos(lector, cuantos, que):
    """A line of group sizes, "%6d" each; a six-digit size fills its column,
    so the line is cut into columns rather than split at blanks."""
    linea = linea_necesaria(lector, que)
    if len(linea) != 6 * cuantos or not all(re.fullmatch(r" *\d+", linea[i:i + 6])
                                            for i in range(0, len(linea), 6)):
        fallo(lector, "se esperaba %s: %d tamanos de seis columnas" % (que, cuantos))
    return [int(linea[i:i + 6]) for i in range(0, len(linea), 6)], linea


def leer_tabla(lector, ngrupos, leer_fila, que):
    """A table of one value per group in rows of ten, ended by a shorter row
    (an empty line when the groups are a multiple of ten). Returns the values
    and the lines, with the number of the first line."""
    valores = []
    lineas = []
    primera = lector["numero"] + 1
    for fila in range(ngrupos // 10 + 1):
        cuantos = min(10, ngrupos - 10 * fila)
        fila_valores, linea = leer_fila(lector, cuantos, "%s de los grupos %d a %d" % (
            que, 10 * fila, 10 * fila + cuantos - 1) if cuantos else "la linea vacia que cierra %s" % que)
        valores += fila_valores
        lineas.append(linea)
    return valores, lineas, primera


def fila_densidades(lector, cuantos, que):
    return leer_numeros(lector, cuantos, 2, que)


def leer_campo(lector, patron, campo, ngrupos):
    encaje = esperar_patron(lector, patron, "la linea del campo %d" % campo)
    if int(encaje.group(1)) != campo:
        fallo(lector, "se esperaba el campo %d, no el %s" % (campo, encaje.group(1)))
    for g in (encaje.group(3), encaje.group(5)):
        if int(g) >= ngrupos:
            fallo(lector, "el grupo %s no existe: hay %d grupos" % (g, ngrupos))
    return {"mmax": float(encaje.group(2)), "gmax": int(encaje.group(3)),
            "mmin": float(encaje.group(4)), "gmin": int(encaje.group(5)),
            "textos": (encaje.group(2), encaje.group(3), encaje.group(4), encaje.group(5))}


def leer_resultados(ruta):
    """The results file of a run: centroids, sizes, densities and fields."""
    lector = abrir_lector(ruta)
    try:
        primera = leer_linea(lector)
        if primera is None:
            fallo(lector, "el fichero esta vacio")
        if primera != TITULO_CENTROIDES:
            fallo(lector, "no es un fichero de resultados de vecpal_s ni de vecpal_p: se esperaba '%s'"
                  % TITULO_CENTROIDES)
        esperar_vacia(lector, "los centroides")
        # One line per group, until the blank line before the sizes.
        centroides = []
        while True:
            linea = linea_necesaria(lector, "otro centroide o una linea vacia")
            if linea == "":
                break
            numeros = numeros_de(linea, 3)
            if numeros is None or len(numeros) != DIM_VEC:
                fallo(lector, "se esperaban las %d componentes de un centroide, con 3 decimales" % DIM_VEC)
            centroides.append([valor for valor, _ in numeros])
        if not centroides:
            fallo(lector, "no hay ningun centroide")
        esperar_vacia(lector, "los tamanos")
        encaje = esperar_patron(lector, PATRON_TITULO_TAMANOS, "'>> Numero de clusteres: ...'")
        ngrupos = int(encaje.group(1))
        if ngrupos != len(centroides):
            fallo(lector, "dice %d clusteres y hay %d centroides" % (ngrupos, len(centroides)))
        esperar_vacia(lector, "los tamanos")
        tamanos, lineas_tamanos, _ = leer_tabla(lector, ngrupos, leer_tamanos, "los tamanos")
        esperar_vacia(lector, "las densidades")
        esperar_vacia(lector, "las densidades")
        esperar_texto(lector, TITULO_DENSIDADES)
        esperar_vacia(lector, "las densidades")
        densidades, lineas_densidades, _ = leer_tabla(lector, ngrupos, fila_densidades, "las densidades")
        esperar_vacia(lector, "el analisis de campos")
        esperar_vacia(lector, "el analisis de campos")
        esperar_texto(lector, TITULO_CAMPOS)
        esperar_vacia(lector, "el analisis de campos")
        campos = [leer_campo(lector, PATRON_CAMPO, c, ngrupos) for c in range(NUM_CAMPOS)]
        esperar_vacia(lector, "el final")
        esperar_vacia(lector, "el final")
        esperar_fin(lector, "el analisis de campos")
    finally:
        lector["fichero"].close()
    return {"ruta": ruta, "ngrupos": ngrupos, "centroides": centroides,
            "tamanos": tamanos, "lineas_tamanos": lineas_tamanos,
            "densidades": densidades, "lineas_densidades": lineas_densidades,
            "campos": campos}


def leer_consola(ruta, resultados):
    """The console output of the run whose results file has been read: the
    index of each count tried and the timings. Its sizes, densities and field
    lines must be those of the results file, or it belongs to another run."""
    lector = abrir_lector(ruta)
    otra = "es la consola de otra ejecucion: "
    ruta_resultados = resultados["ruta"]
    try:
        primera = leer_linea(lector)
        if primera is None:
            fallo(lector, "el fichero esta vacio")
        ajena = ("no es una salida de consola de vecpal_s, vecpal_p ni vecpal_m: se esperaba %s"
                 % "una linea vacia y '%s', '*** Ejecucion paralela: N hilos ***'"
                 " o '*** Ejecucion distribuida: P procesos ***'" % BANNER_SERIE)
        if primera != "":
            fallo(lector, ajena)
        banner = leer_linea(lector)
        paralela = PATRON_BANNER_PARALELO.fullmatch(banner or "")
        distribuida = PATRON_BANNER_DISTRIBUIDO.fullmatch(banner or "")
        if paralela is not None:
            ejecucion = {"modo": "paralela", "programa": "vecpal_p", "rotulo": "%s hilos" % paralela.group(1)}
        elif distribuida is not None:
            ejecucion = {"modo": "distribuida", "programa": "vecpal_m",
                         "rotulo": "%s procesos" % distribuida.group(1)}
        elif banner == BANNER_SERIE:
            ejecucion = {"modo": "serie", "programa": "vecpal_s", "rotulo": None}
        else:
            fallo(lector, ajena)
        esperar_vacia(lector, "los indices")
        # One index line per count tried, then the blank line before the centroids.
        indices = []
        while True:
            linea = linea_necesaria(lector, "una linea 'CVI/ngrupos: ...' o una linea vacia")
            encaje = PATRON_CVI.fullmatch(linea)
            if encaje is None:
                break
            if len(indices) == MAX_CUENTAS_PROBADAS:
                fallo(lector, "mas de %d lineas 'CVI/ngrupos:'; la busqueda no prueba mas" % MAX_CUENTAS_PROBADAS)
            indices.append(float(encaje.group(1)))
        if not indices:
            fallo(lector, "se esperaba una linea 'CVI/ngrupos: ...'")
        if linea != "":
            fallo(lector, "se esperaba otra linea 'CVI/ngrupos: ...' o una linea vacia")
        ngrupos = GRUPOS_INICIAL + PASO_GRUPOS * (len(indices) - 1)
        esperar_texto(lector, TITULO_CONSOLA_CENTROIDES)
        for k in range(0, ngrupos, PASO_CENTROIDES_CONSOLA):
            esperar_vacia(lector, "el centroide %d" % k)
            encaje = esperar_patron(lector, PATRON_CONSOLA_CENTROIDE, "la linea del centroide %d" % k)
            numeros = numeros_de(encaje.group(2), 1)
            if int(encaje.group(1)) != k or numeros is None or len(numeros) != DIM_VEC:
                fallo(lector, "se esperaban las %d componentes del centroide %d, con 1 decimal" % (DIM_VEC, k))
        esperar_vacia(lector, "los tamanos")
        encaje = esperar_patron(lector, PATRON_CONSOLA_TAMANOS, "'>> Numero de clusteres: ...'")
        if int(encaje.group(1)) != ngrupos:
            fallo(lector, "dice %s clusteres tras %d lineas 'CVI/ngrupos:', que acaban en %d"
                  % (encaje.group(1), len(indices), ngrupos))
        if ngrupos != resultados["ngrupos"]:
            fallo(lector, otra + "%d grupos, y %s tiene %d" % (ngrupos, ruta_resultados, resultados["ngrupos"]))
        esperar_vacia(lector, "los tamanos")
        _, lineas, primera = leer_tabla(lector, ngrupos, leer_tamanos, "los tamanos")
        comprobar_lineas(lector, lineas, primera, resultados["lineas_tamanos"], otra + "sus tamanos no son los de %s" % ruta_resultados)
        esperar_vacia(lector, "las densidades")
        esperar_texto(lector, TITULO_DENSIDADES)
        esperar_vacia(lector, "las densidades")
        _, lineas, primera = leer_tabla(lector, ngrupos, fila_densidades, "las densidades")
        comprobar_lineas(lector, lineas, primera, resultados["lineas_densidades"], otra + "sus densidades no son las de %s" % ruta_resultados)
        esperar_vacia(lector, "el analisis de campos")
        esperar_texto(lector, TITULO_CONSOLA_CAMPOS)
        esperar_vacia(lector, "el analisis de campos")
        for c in range(NUM_CAMPOS):
            campo = leer_campo(lector, PATRON_CONSOLA_CAMPO, c, ngrupos)
            if campo["textos"] != resultados["campos"][c]["textos"]:
                fallo(lector, otra + "el campo %d no es el de %s" % (c, ruta_resultados))
        esperar_vacia(lector, "los tiempos")
        tiempos = {}
        for nombre in TIEMPOS + [TIEMPO_TOTAL[ejecucion["modo"]]]:
            encaje = esperar_patron(lector, PATRON_TIEMPO, "la linea '%s,...'" % nombre)
            if encaje.group(1) != nombre:
                fallo(lector, "se esperaba la linea '%s,...' de la ejecucion %s" % (nombre, ejecucion["modo"]))
            tiempos[nombre] = float(encaje.group(2))
        tiempos["total"] = tiempos.pop(TIEMPO_TOTAL[ejecucion["modo"]])
        esperar_fin(lector, "los tiempos")
    finally:
        lector["fichero"].close()
    return {"ruta": ruta, "ejecucion": ejecucion, "indices": indices, "tiempos": tiempos}


def comprobar_lineas(lector, lineas, primera, esperadas, mensaje):
    """Lines of a console table against the same table of the results file."""
    for i, (linea, esperada) in enumerate(zip(lineas, esperadas)):
        if linea != esperada:
            lector["numero"] = primera + i
            fallo(lector, mensaje)


# ---------------------------------------------------------------- drawing

def es_finito(x):
    return not (math.isnan(x) or math.isinf(x))


def texto_no_finito(x):
    if math.isnan(x):
        return "nan"
    return "inf" if x > 0 else "-inf"


def limite_atipico(valores):
    """The magnitude beyond which a finite value is an outlier: a thousand
    times the median magnitude of the panel's values that are not zero (and
    at least a thousand). Outliers and infinities are drawn at the edge of
    the axis with their value written, so that one huge value does not
    flatten all the others."""
    magnitudes = sorted(abs(v) for v in valores if es_finito(v) and v != 0)
    tipica = magnitudes[len(magnitudes) // 2] if magnitudes else 1.0
    return FACTOR_ATIPICO * max(1.0, tipica)


def en_escala(v, limite):
    return es_finito(v) and abs(v) <= limite


def texto_valor(v):
    return "%.3g" % v if es_finito(v) else texto_no_finito(v)


def leyenda_debajo(ax, asas, columnas):
    if asas:
        ax.legend(handles=asas, loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=columnas,
                  fontsize=6.5, frameon=False, handlelength=1.5, columnspacing=1.0)


def sin_consola(ax, titulo, que):
    ax.set_title(titulo)
    ax.text(0.5, 0.5, "sin CONSOLA:\n%s\nvienen en la salida de consola\nde la ejecucion" % que,
            ha="center", va="center", transform=ax.transAxes, color="0.4")
    ax.set_xticks([])
    ax.set_yticks([])


def panel_busqueda(ax, consola, ngrupos):
    """1. The index of each count tried, the count kept, and the step whose gain
    fell below the threshold (the one the search stopped at)."""
    from matplotlib.lines import Line2D
    ax.set_label("busqueda")
    if consola is None:
        sin_consola(ax, "1. Busqueda del numero de grupos", "los indices de validez")
        return
    indices = consola["indices"]
    cuentas = [GRUPOS_INICIAL + PASO_GRUPOS * i for i in range(len(indices))]
    # The line breaks at a value that is not finite.
    ax.plot(cuentas, [v if es_finito(v) else float("nan") for v in indices], "-o", color="tab:blue",
            markersize=4, label="indice")
    finitos = [v for v in indices if es_finito(v)]
    if finitos:
        # With one count tried, its gain was taken over the starting index.
        bajo, alto = min(finitos + ([CVI_INICIAL] if len(indices) == 1 else [])), max(finitos)
    else:
        bajo, alto = -1.0, 1.0
    margen = max(0.08 * (alto - bajo), 0.02)
    bajo, alto = bajo - margen, alto + 2 * margen
    ax.set_ylim(bajo, alto)
    ax.set_xlim(GRUPOS_INICIAL - 5, GRUPOS_INICIAL + PASO_GRUPOS * (MAX_CUENTAS_PROBADAS - 1) + 5)
    ax.set_xticks([GRUPOS_INICIAL + PASO_GRUPOS * i for i in range(MAX_CUENTAS_PROBADAS)])

    # Values that are not finite: a mark at the edge of the axis (nan at the bottom).
    def altura(v):
        if es_finito(v):
            return v
        return alto - margen * 0.5 if v == float("inf") else bajo + margen * 0.5
    for x, v in zip(cuentas, indices):
        if not es_finito(v):
            ax.plot([x], [altura(v)], "X", color=COLOR_NO_FINITO, markersize=7, clip_on=False)
            ax.annotate(texto_no_finito(v), (x, altura(v)), xytext=(0, 6), textcoords="offset points",
                        ha="center", fontsize=7, color=COLOR_NO_FINITO)

    # The step the search stopped at: the last one, when fewer counts than the
    # most were tried (its gain was below the threshold) or when its gain is.
    ultimo = len(indices) - 1
    anterior = indices[ultimo - 1] if ultimo > 0 else CVI_INICIAL
    ganancia = indices[ultimo] - anterior
    por_limite = len(indices) == MAX_CUENTAS_PROBADAS
    bajo_umbral = not por_limite or ganancia < UMBRAL_CVI
    if bajo_umbral and es_finito(anterior):
        x0 = cuentas[ultimo] - PASO_GRUPOS if ultimo > 0 else GRUPOS_INICIAL - 5
        if es_finito(indices[ultimo]):
            ax.plot([x0, cuentas[ultimo]], [anterior, indices[ultimo]], "-", color="tab:red", linewidth=2.5)
        ax.plot([x0, cuentas[ultimo]], [anterior + UMBRAL_CVI] * 2, "--", color="tab:red", linewidth=1)
    ax.plot([cuentas[ultimo]], [altura(indices[ultimo])], "*", color="gold", markeredgecolor="black",
            markersize=14, zorder=5, clip_on=False)
    if por_limite and not ganancia < UMBRAL_CVI:
        parada = "llega al limite de %d grupos; ultima ganancia %s" % (
            cuentas[ultimo], "%.6f" % ganancia if es_finito(ganancia) else texto_no_finito(ganancia))
    elif es_finito(ganancia):
        parada = "ganancia %.6f < %g" % (ganancia, UMBRAL_CVI)
    else:
        parada = "ganancia %s" % texto_no_finito(ganancia)
    ax.set_title("1. Busqueda: se queda con %d grupos\n(%s)" % (ngrupos, parada))
    ax.set_xlabel("numero de grupos probado")
    ax.set_ylabel("indice de validez (sin unidad)")
    ax.grid(True, alpha=0.3)
    asas = [Line2D([], [], color="tab:blue", marker="o", markersize=4, label="indice"),
            Line2D([], [], color="gold", marker="*", markeredgecolor="black", markersize=10, linestyle="",
                   label="grupos conservados")]
    if bajo_umbral:
        asas += [Line2D([], [], color="tab:red", linewidth=2.5, label="ganancia < %g" % UMBRAL_CVI),
                 Line2D([], [], color="tab:red", linestyle="--", linewidth=1, label="anterior + %g" % UMBRAL_CVI)]
    if not all(es_finito(v) for v in indices):
        asas.append(Line2D([], [], color=COLOR_NO_FINITO, marker="X", linestyle="", label="no finito"))
    leyenda_debajo(ax, asas, 3)


def marcar_grupos(ax, grupos, y, marcador, color, etiqueta):
    from matplotlib.lines import Line2D
    if grupos:
        ax.plot(grupos, [y] * len(grupos), marcador, color=color, markersize=4, clip_on=False, zorder=4,
                markerfacecolor="none" if marcador == "o" else color)
    return Line2D([], [], color=color, marker=marcador, linestyle="", markersize=4,
                  markerfacecolor="none" if marcador == "o" else color,
                  label="%s (%d)" % (etiqueta, len(grupos)))


def ejes_de_grupos(ax, ngrupos):
    ax.set_xlim(-1, ngrupos)
    ax.set_xticks(range(0, ngrupos, 10))
    ax.set_xlabel("grupo")


def panel_tamanos(ax, resultados):
    """2. One bar per group; an empty group is a mark on the axis."""
    ax.set_label("tamanos")
    tamanos = resultados["tamanos"]
    ngrupos = resultados["ngrupos"]
    ax.bar(range(ngrupos), tamanos, width=0.8, color="tab:blue")
    vacios = [g for g, n in enumerate(tamanos) if n == 0]
    asa = marcar_grupos(ax, vacios, 0, "x", COLOR_VACIO, "vacio")
    ax.set_ylim(0, max(max(tamanos) * 1.08, 1))
    ejes_de_grupos(ax, ngrupos)
    ax.set_ylabel("elementos")
    ax.set_title("2. Tamanno de los grupos: %d elementos en %d grupos" % (sum(tamanos), ngrupos))
    ax.grid(True, axis="y", alpha=0.3)
    leyenda_debajo(ax, [asa], 1)


def panel_densidades(ax, resultados):
    """3. One bar per group. The groups without pairs (empty, one member),
    whose density is 0, are marks on the axis; an outlier or infinite density
    is a bar to the top edge with its value; a nan one is a shaded gap."""
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    ax.set_label("densidades")
    densidades = resultados["densidades"]
    tamanos = resultados["tamanos"]
    ngrupos = resultados["ngrupos"]
    limite = limite_atipico(densidades)
    en = [d for d in densidades if en_escala(d, limite)]
    bajo = min(en + [0.0])
    alto = max(en + [0.0])
    alto = alto * 1.12 if alto > 0 else 1.0
    ax.set_ylim(bajo, alto)
    ax.bar(range(ngrupos), [d if en_escala(d, limite) else 0.0 for d in densidades], width=0.8, color="tab:green")
    asas = [marcar_grupos(ax, [g for g, n in enumerate(tamanos) if n == 0], 0, "x", COLOR_VACIO, "vacio"),
            marcar_grupos(ax, [g for g, n in enumerate(tamanos) if n == 1], 0, "o", COLOR_UNO, "un miembro")]
    fuera = [g for g, d in enumerate(densidades) if not math.isnan(d) and not en_escala(d, limite)]
    nan = [g for g, d in enumerate(densidades) if math.isnan(d)]
    for g in fuera:
        borde = alto if densidades[g] > 0 else bajo
        ax.bar([g], [borde], width=0.8, color=COLOR_NO_FINITO)
        ax.plot([g], [borde], "^" if densidades[g] > 0 else "v", color=COLOR_NO_FINITO, markersize=5, clip_on=False)
    for g in nan:
        ax.axvspan(g - 0.45, g + 0.45, color=COLOR_NO_FINITO, alpha=0.25, linewidth=0)
    # The texts of neighbouring groups at two heights, so that they do not overlap.
    for i, g in enumerate(sorted(fuera + nan)):
        ax.annotate(texto_valor(densidades[g]), (g, 0.97 - 0.18 * (i % 2)), xycoords=("data", "axes fraction"),
                    xytext=(3, 0), textcoords="offset points", rotation=90, ha="left", va="top", fontsize=6.5,
                    color=COLOR_NO_FINITO)
    if fuera:
        asas.append(Line2D([], [], color=COLOR_NO_FINITO, marker="^", linestyle="", markersize=5,
                           label="fuera de escala o inf (%d)" % len(fuera)))
    if nan:
        asas.append(Patch(color=COLOR_NO_FINITO, alpha=0.25, label="nan (%d)" % len(nan)))
    ejes_de_grupos(ax, ngrupos)
    ax.set_ylabel("distancia media entre miembros\n(unidades de los vectores)")
    ax.set_title("3. Densidad de los grupos")
    ax.grid(True, axis="y", alpha=0.3)
    leyenda_debajo(ax, asas, 4)


def panel_centroides(fig, ax, resultados):
    """4. The centroids as a heat map, groups by components, on a diverging
    scale centred at zero; nan cells are grey, and outliers and infinities
    take the colours beyond the scale's ends."""
    import numpy
    import matplotlib
    from matplotlib.colors import Normalize
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    ax.set_label("centroides")
    ngrupos = resultados["ngrupos"]
    matriz = numpy.array(resultados["centroides"], dtype=float)
    limite = limite_atipico(matriz.ravel().tolist())
    en = numpy.isfinite(matriz) & (numpy.abs(matriz) <= limite)
    escala = float(numpy.max(numpy.abs(matriz[en]))) if en.any() else 0.0
    if escala == 0.0:
        escala = 1.0
    encima = bool((~en & (matriz > 0)).any())
    debajo = bool((~en & (matriz < 0)).any())
    hay_nan = bool(numpy.isnan(matriz).any())
    mapa = matplotlib.colormaps["RdBu_r"].with_extremes(bad=COLOR_NAN_MAPA, over=COLOR_ENCIMA, under=COLOR_DEBAJO)
    # Outliers and infinities just beyond the ends of the scale, nan masked.
    dibujo = numpy.where(en, matriz, numpy.where(matriz > 0, 2 * escala, -2 * escala))
    dibujo = numpy.ma.masked_array(dibujo, numpy.isnan(matriz))
    imagen = ax.imshow(dibujo, aspect="auto", cmap=mapa, norm=Normalize(vmin=-escala, vmax=escala),
                       interpolation="nearest")
    extremos = {(True, True): "both", (True, False): "max", (False, True): "min", (False, False): "neither"}
    barra = fig.colorbar(imagen, ax=ax, extend=extremos[(encima, debajo)], fraction=0.08, pad=0.02)
    barra.set_label("componente (unidades de los vectores)")
    vacios = [g for g, n in enumerate(resultados["tamanos"]) if n == 0]
    if vacios:
        ax.plot([DIM_VEC - 0.5 + 0.9] * len(vacios), vacios, "<", color=COLOR_VACIO, markersize=3,
                clip_on=False)
    ax.set_xlim(-0.5, DIM_VEC - 0.5)
    ax.set_ylim(ngrupos - 0.5, -0.5)
    ax.set_xticks(range(0, DIM_VEC, 5))
    ax.set_yticks(range(0, ngrupos, 10))
    ax.set_xlabel("componente")
    ax.set_ylabel("grupo")
    ax.set_title("4. Centroides: %d grupos x %d componentes" % (ngrupos, DIM_VEC))
    asas = [Line2D([], [], color=COLOR_VACIO, marker="<", linestyle="", markersize=4,
                   label="grupo vacio (%d)" % len(vacios))]
    if hay_nan:
        asas.append(Patch(color=COLOR_NAN_MAPA, label="nan"))
    if encima:
        asas.append(Patch(color=COLOR_ENCIMA, label="> %.3g o inf" % escala))
    if debajo:
        asas.append(Patch(color=COLOR_DEBAJO, label="< %.3g o -inf" % -escala))
    leyenda_debajo(ax, asas, 4)


def sin_medianas(campo):
    """Whether a field kept both starting bounds: no group had a median to compare."""
    return (campo["mmax"] == COTA_MMAX and campo["gmax"] == 0
            and campo["mmin"] == COTA_MMIN and campo["gmin"] == 0)


def panel_campos(ax, resultados):
    """5. For each field, the smallest and the largest group median joined by
    a line, each mark labelled with its group. A field whose groups are all
    empty shows its starting bounds in grey. An outlier or infinite median is
    an arrow at the edge with its value; a nan one a cross at the edge with no
    line (a gap)."""
    from matplotlib.lines import Line2D
    ax.set_label("campos")
    campos = resultados["campos"]
    valores = [c[k] for c in campos for k in ("mmax", "mmin")]
    limite = limite_atipico(valores)
    en = [v for v in valores if en_escala(v, limite)] or [0.0, 1.0]
    bajo, alto = min(en), max(en)
    # Room on both sides for the labels and the marks at the edges.
    margen = 0.18 * (alto - bajo) if alto > bajo else 0.5
    bajo, alto = bajo - margen, alto + margen
    ax.set_xlim(bajo, alto)
    hay_fuera = False
    for i, c in enumerate(campos):
        gris = sin_medianas(c)
        puntos = []
        for clave, grupo, lado in (("mmin", "gmin", -1), ("mmax", "gmax", 1)):
            v = c[clave]
            texto = "g%d" % c[grupo]
            if en_escala(v, limite):
                x, marcador, color = v, "o", (COLOR_MAX if lado > 0 else COLOR_MIN)
            elif math.isnan(v):
                x, marcador, color = (alto if lado > 0 else bajo), "X", COLOR_NO_FINITO
            else:
                x, marcador, color = (alto if v > 0 else bajo), (">" if v > 0 else "<"), COLOR_NO_FINITO
            if not en_escala(v, limite):
                hay_fuera = True
                texto = "%s %s" % (texto_valor(v), texto)
            puntos.append((x, marcador, color, texto, lado, not math.isnan(v)))
        if puntos[0][5] and puntos[1][5]:
            ax.plot([puntos[0][0], puntos[1][0]], [i, i], "--" if gris else "-", color="0.6" if gris else "0.3",
                    linewidth=1, zorder=1)
        for x, marcador, color, texto, lado, _ in puntos:
            ax.plot([x], [i], marcador, color="0.6" if gris else color, markersize=4,
                    markerfacecolor="none" if gris else color, clip_on=False, zorder=3)
            # A label goes outwards from its mark, inwards from the edges.
            hacia = -lado if x in (bajo, alto) else lado
            if not gris:
                ax.annotate(texto, (x, i), xytext=(4 * hacia, 0), textcoords="offset points",
                            ha="left" if hacia > 0 else "right", va="center", fontsize=5.5)
    ax.set_ylim(NUM_CAMPOS - 0.5, -0.5)
    ax.set_yticks(range(NUM_CAMPOS))
    ax.tick_params(axis="y", labelsize=6)
    ax.set_ylabel("campo")
    ax.set_xlabel("mediana del campo en el grupo (unidades del campo)")
    ax.set_title("5. Campos: la mayor y la menor mediana")
    ax.grid(True, axis="x", alpha=0.3)
    asas = [Line2D([], [], color=COLOR_MAX, marker="o", linestyle="", markersize=4, label="mayor (gN: grupo N)"),
            Line2D([], [], color=COLOR_MIN, marker="o", linestyle="", markersize=4, label="menor")]
    nsin = sum(sin_medianas(c) for c in campos)
    if nsin:
        asas.append(Line2D([], [], color="0.6", marker="o", markerfacecolor="none", linestyle="--", markersize=4,
                           label="cotas iniciales: sin grupos con miembros (%d)" % nsin))
    if hay_fuera:
        asas.append(Line2D([], [], color=COLOR_NO_FINITO, marker=">", linestyle="", markersize=4,
                           label="fuera de escala, inf o nan (X)"))
    leyenda_debajo(ax, asas, 2)


def panel_tiempos(ax, consola):
    """6. The three phases as one stacked bar, inside the outline of the whole run."""
    from matplotlib.patches import Patch
    ax.set_label("tiempos")
    if consola is None:
        sin_consola(ax, "6. Tiempos de la ejecucion", "los tiempos")
        return
    tiempos = consola["tiempos"]
    total = tiempos["total"]
    izquierda = 0.0
    asas = []
    for nombre in TIEMPOS:
        t = tiempos[nombre]
        ax.barh([0], [t], left=[izquierda], height=0.5, color=COLOR_FASE[nombre])
        parte = " (%.1f%%)" % (100 * t / total) if total > 0 else ""
        asas.append(Patch(color=COLOR_FASE[nombre], label="%s, %s: %.6f s%s" % (NOMBRE_FASE[nombre], nombre, t, parte)))
        izquierda += t
    ax.barh([0], [total], height=0.7, fill=False, edgecolor="black", linewidth=1.2)
    asas.append(Patch(fill=False, edgecolor="black", label="ejecucion entera, %s: %.6f s" % (
        TIEMPO_TOTAL[consola["ejecucion"]["modo"]], total)))
    ax.set_xlim(0, max(total, izquierda, 1e-6) * 1.05)
    ax.set_ylim(-0.6, 0.6)
    ejecucion = consola["ejecucion"]
    ax.set_yticks([0])
    ax.set_yticklabels([ejecucion["programa"] + ("\n" + ejecucion["rotulo"] if ejecucion["rotulo"] else "")])
    ax.set_xlabel("segundos")
    ax.set_title("6. Tiempos: %.3f s en total" % total)
    ax.grid(True, axis="x", alpha=0.3)
    ax.legend(handles=asas, loc="upper center", bbox_to_anchor=(0.5, -0.2), ncol=1, fontsize=6.5, frameon=False)


def dibujar_figura(resultados, consola):
    """The figure of the run: six panels on an A4 landscape page."""
    from matplotlib.figure import Figure
    fig = Figure(figsize=(ANCHO_PULGADAS, ALTO_PULGADAS), dpi=PUNTOS_POR_PULGADA, layout="constrained")
    arriba, abajo = fig.add_gridspec(2, 1, height_ratios=[1, 1.25])
    fila1 = arriba.subgridspec(1, 3, width_ratios=[1, 1.15, 1.15])
    fila2 = abajo.subgridspec(1, 3, width_ratios=[1.25, 1.25, 0.8])
    panel_busqueda(fig.add_subplot(fila1[0]), consola, resultados["ngrupos"])
    panel_tamanos(fig.add_subplot(fila1[1]), resultados)
    panel_densidades(fig.add_subplot(fila1[2]), resultados)
    panel_centroides(fig, fig.add_subplot(fila2[0]), resultados)
    panel_campos(fig.add_subplot(fila2[1]), resultados)
    panel_tiempos(fig.add_subplot(fila2[2]), consola)
    titulo = "%s: %d grupos, %d elementos" % (resultados["ruta"], resultados["ngrupos"], sum(resultados["tamanos"]))
    if consola is not None:
        titulo += "  (consola: %s, %s)" % (consola["ruta"], consola["ejecucion"]["programa"])
    fig.suptitle(titulo, fontsize=10)
    return fig


def guardar_figura(fig, salida, formato):
    """Writes the figure under a temporary name beside SALIDA and renames it
    into place; on any failure the temporary file is removed."""
    directorio = os.path.dirname(salida) or "."
    try:
        descriptor, temporal = tempfile.mkstemp(dir=directorio, prefix=".vecpal_grafico.", suffix="." + formato)
    except OSError as e:
        raise ErrorEntrada("%s: no se puede escribir (%s)" % (salida, e.strerror or e))
    try:
        # Without dates or versions, the same files give the same bytes.
        metadatos = {"png": {"Software": None}, "svg": {"Date": None, "Creator": None},
                     "pdf": {"CreationDate": None, "Creator": None, "Producer": None}}[formato]
        with os.fdopen(descriptor, "wb") as fichero:
            fig.savefig(fichero, format=formato, metadata=metadatos)
        mascara = os.umask(0)
        os.umask(mascara)
        os.chmod(temporal, 0o666 & ~mascara)
        os.replace(temporal, salida)
    except OSError as e:
        raise ErrorEntrada("%s: no se puede escribir (%s)" % (salida, e.strerror or e))
    finally:
        if os.path.exists(temporal):
            os.unlink(temporal)


def leer_argumentos(argumentos):
    """RESULTADOS, CONSOLA (or None) and SALIDA from the command line."""
    posicionales = []
    salida = None
    i = 0
    while i < len(argumentos):
        a = argumentos[i]
        if a == "-o":
            if i + 1 == len(argumentos) or salida is not None:
                raise ErrorEntrada(USO)
            salida = argumentos[i + 1]
            i += 2
            continue
        if a.startswith("-o") and len(a) > 2 and salida is None:
            salida = a[2:]
        elif a.startswith("-") and a != "-":
            raise ErrorEntrada(USO)
        else:
            posicionales.append(a)
        i += 1
    if not 1 <= len(posicionales) <= 2 or salida == "":
        raise ErrorEntrada(USO)
    if salida is None:
        salida = SALIDA_POR_DEFECTO
    extension = os.path.splitext(salida)[1].lower()
    if extension not in FORMATOS:
        raise ErrorEntrada("%s: formato desconocido '%s'; se admiten %s" % (
            salida, extension, ", ".join(sorted(FORMATOS))))
    directorio = os.path.dirname(salida) or "."
    if not os.path.isdir(directorio):
        raise ErrorEntrada("%s: no se puede escribir (no existe el directorio %s)" % (salida, directorio))
    for entrada in posicionales:
        if os.path.exists(salida) and os.path.exists(entrada) and os.path.samefile(salida, entrada):
            raise ErrorEntrada("%s: la figura taparia el fichero de entrada %s" % (salida, entrada))
    return posicionales[0], (posicionales[1] if len(posicionales) == 2 else None), salida, FORMATOS[extension]


def main(argumentos):
    if argumentos in (["-h"], ["--help"]):
        print(USO)
        return 0
    try:
        ruta_resultados, ruta_consola, salida, formato = leer_argumentos(argumentos)
        resultados = leer_resultados(ruta_resultados)
        consola = leer_consola(ruta_consola, resultados) if ruta_consola is not None else None
        # matplotlib is loaded only once the files have been read: it takes
        # most of the program's time.
        try:
            import matplotlib
        except ImportError:
            raise ErrorEntrada("falta matplotlib: instale el paquete python3-matplotlib")
        matplotlib.use("Agg")
        # A fixed salt for the SVG's identifiers, which are otherwise random.
        with matplotlib.rc_context({"font.size": 7.5, "axes.titlesize": 8.5, "svg.hashsalt": "vecpal_grafico"}):
            fig = dibujar_figura(resultados, consola)
            guardar_figura(fig, salida, formato)
    except ErrorEntrada as e:
        print("vecpal_grafico: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("vecpal_grafico: interrumpido", file=sys.stderr)
        return 130
    except Exception as e:
        # A fault of this program, not of the files: still one line.
        print("vecpal_grafico: error interno: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
