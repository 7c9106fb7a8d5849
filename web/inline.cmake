# Puts the style, the core's WebAssembly and the page's script into the
# template, in place of its three marks: one file, with nothing to fetch.
file(READ ${TEMPLATE} html)
file(READ ${STYLE} style)
file(READ ${SCRIPT} script)
file(READ ${WASM} wasm)
# A script's text may not hold "</script", nor a style's "</style".
string(REPLACE "</script" "<\\/script" script "${script}")
string(REPLACE "/*STYLE*/" "${style}" html "${html}")
string(REPLACE "/*SCRIPT*/" "${script}" html "${html}")
string(REPLACE "/*WASM*/" "${wasm}" html "${html}")
file(WRITE ${OUT} "${html}")
