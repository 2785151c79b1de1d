# cmake -DOUTPUT=<file.mo> -DSOURCES=<list file> -P MessageCatalog.cmake
# Writes the English message catalogue of the sources that the list file
# names (one a line): their translatable texts (_() and wxTRANSLATE()), each
# standing for itself, compiled by the gettext tools.
get_filename_component(work ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME_WE)
set(pot ${work}/${name}.pot)
set(po ${work}/${name}.po)
execute_process(COMMAND xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=wxTRANSLATE --force-po
                        --no-location -o ${pot} -f ${SOURCES}
                COMMAND_ERROR_IS_FATAL ANY)
file(READ ${pot} template)
string(REPLACE "charset=CHARSET" "charset=UTF-8" template "${template}")
file(WRITE ${pot} "${template}")
execute_process(COMMAND msgen ${pot} -o ${po} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND msgfmt ${po} -o ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${pot} ${po})
