/* log4x: the logging library of the add-on's client-side and plug-in
 * modules. Messages are printed to named domains that form a tree (dotted
 * paths such as "zelk.client.pagent"); each domain has a level, and a
 * message printed to a domain goes to the appenders attached to it and to
 * each of its ancestors. Appender types are registered through a query
 * function; the library has two, "file" (rotating text files) and
 * "outputdebugstring" (the debugger output channel).
 *
 * Every module that links the library keeps its own tables, lock and current
 * domain: the library is static, position-independent and linked with hidden
 * visibility. Every operation returns one of the byte codes below. Wide text
 * is UTF-16. */
#ifndef LOG4X_H
#define LOG4X_H

#include <stdarg.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char log4x_rc;

enum {
    LOG4X_OK = 0,
    LOG4X_TABLE_FULL = 1,
    /* Also: no buffer given for the configuration dump, needed size returned. */
    LOG4X_NO_MEMORY = 2,
    /* Bad argument, malformed handle, domain index out of range. */
    LOG4X_BAD_ARGUMENT = 3,
    LOG4X_LOCK_FAILED = 7,
    LOG4X_BAD_DOMAIN_NAME = 8,
    LOG4X_STALE_HANDLE = 10,
    LOG4X_BUFFER_TOO_SMALL = 15,
    LOG4X_NO_SUCH_TYPE = 17,
    LOG4X_INDEX_OUT_OF_RANGE = 18,
    LOG4X_WRITE_MISSING = 20,
    LOG4X_QUERY_NOT_SUPPORTED = 21,
    LOG4X_ELEMENT_NOT_SUPPORTED = 22,
    LOG4X_ALREADY_INITIALISED = 23,
    LOG4X_NOT_INITIALISED = 24,
    LOG4X_OPEN_FAILED = 25,
    LOG4X_CLOSE_FAILED = 26,
    LOG4X_WRITE_FAILED = 27,
    LOG4X_GET_FAILED = 28,
    LOG4X_SET_FAILED = 29
};

/* Levels that the modules print at. */
enum { LOG4X_ERROR = 0, LOG4X_WARNING = 1, LOG4X_INFO = 2, LOG4X_DETAIL = 3 };

/* Bits 24 to 31: the instance slot; bits 0 to 23: a serial number. */
typedef unsigned int log4x_handle;

/* The library's element query: stores in *out the item with the id of the
 * element (a context or a print record). 0, 3 for a null element or out
 * pointer, 22 for an id that the element lacks. */
typedef int (*log4x_elem_query)(void* element, int id, void** out);

/* Context ids (open, close, get, set). */
enum {
    LOG4X_CTX_RESERVED1 = 11,   /* the type's first reserved word */
    LOG4X_CTX_RESERVED2 = 12,   /* the type's second reserved word */
    LOG4X_CTX_PROPS = 13,       /* the property bytes */
    LOG4X_CTX_PROPS_LENGTH = 14,/* the address of their length (unsigned int) */
    LOG4X_CTX_INSTANCE = 15     /* the instance data */
};

/* Print record ids (write). Texts are narrow for the narrow write and
 * UTF-16 for the wide write; lengths are unsigned int, in characters. */
enum {
    LOG4X_REC_KIND = 1,         /* the address of the kind (int) */
    LOG4X_REC_INSTANCE = 2,     /* the instance data */
    LOG4X_REC_DOMAIN = 3,       /* the domain's full name */
    LOG4X_REC_DOMAIN_LENGTH = 4,
    LOG4X_REC_TEXT = 5,         /* the message */
    LOG4X_REC_TEXT_LENGTH = 6,
    LOG4X_REC_TIME = 7,         /* the local time as text, "2015/1/16 5:1:30" */
    LOG4X_REC_TIME_LENGTH = 8,
    LOG4X_REC_PACKED_TIME = 9   /* the address of the packed local time (unsigned int) */
};

/* An appender type's functions; each returns 0 on success. */
typedef int (*log4x_open_fn)(log4x_elem_query query, void* context, const char* name, void** instanceData);
typedef int (*log4x_close_fn)(log4x_elem_query query, void* context);
/* The properties as text for the configuration dump; size in characters,
 * in and out (the needed size, terminator included, when it does not fit). */
typedef int (*log4x_get_fn)(log4x_elem_query query, void* context, char16_t* buffer, unsigned int* size);
typedef int (*log4x_set_fn)(log4x_elem_query query, void* context, const void* bytes, unsigned int length);
typedef int (*log4x_write_fn)(log4x_elem_query query, void* record);

/* An appender type: stores in *out (which points to an item of the type
 * named here) the item with the id. 0, 3 for a null out pointer, 21 for an
 * id that the type does not support. */
typedef int (*log4x_type_query)(int id, void* out);
enum {
    LOG4X_TYPE_OPEN = 1,        /* log4x_open_fn (optional) */
    LOG4X_TYPE_CLOSE = 2,       /* log4x_close_fn (optional) */
    LOG4X_TYPE_GET = 3,         /* log4x_get_fn (optional) */
    LOG4X_TYPE_SET = 4,         /* log4x_set_fn (optional) */
    LOG4X_TYPE_WRITE = 5,       /* log4x_write_fn, narrow (required) */
    LOG4X_TYPE_WRITE_W = 6,     /* log4x_write_fn, wide (required) */
    LOG4X_TYPE_NAME = 7,        /* const char* */
    LOG4X_TYPE_PROPS = 8        /* const unsigned int*: the flags word first */
};
/* Flag: the writes of each instance are serialised by a lock of its own. */
enum { LOG4X_SERIALISED = 1 };

log4x_rc log4x_init(void);
log4x_rc log4x_deinit(void);

/* Creates the missing domains along the dotted path and makes the last one
 * the module's current domain. */
log4x_rc log4x_open_domain(const char* name);
/* The current domain's index, 0 when none is open. */
unsigned char log4x_current_domain(void);
/* Level 3 for the current domain and its descendants whose level was not
 * set explicitly. */
log4x_rc log4x_propagate_level(void);
/* 1 when the current domain's level is at least level, 0 when not (or when
 * the lock cannot be taken), 24 before initialisation. */
log4x_rc log4x_is_level_enabled(int level);

log4x_rc log4x_register_appender_type(log4x_type_query query);
/* The existing instance of the name (whatever its type), or a new one of the
 * type; *openError receives the type's open result (may be null). */
log4x_rc log4x_open_appender(const char* name, const char* typeName, const void* props, unsigned int propsLength,
                             log4x_handle* handle, int* openError);
log4x_rc log4x_attach_appender(log4x_handle handle);
log4x_rc log4x_set_appender_props(log4x_handle handle, const void* props, unsigned int propsLength);

/* Prints to the domain (an index, 1 or above) and its ancestors whatever
 * their level: callers test log4x_is_level_enabled first. kind is handed to
 * the appenders as it is. *writeError (may be null) receives the first
 * failing appender's result. */
log4x_rc log4x_print(int domain, int kind, int* writeError, const char* format, ...);
log4x_rc log4x_print_w(int domain, int kind, int* writeError, const char16_t* format, ...);
log4x_rc log4x_vprint(int domain, int kind, int* writeError, const char* format, va_list args);
log4x_rc log4x_vprint_w(int domain, int kind, int* writeError, const char16_t* format, va_list args);

/* The configuration as one line of "log4x_conf" XML. size: characters, in
 * and out (the characters needed, terminator included). A null buffer with
 * size 0 gives 2 and the size; a buffer too small a cut, terminated copy and
 * 15. *error (may be null) is set to null. */
log4x_rc log4x_get_conf_xml(char16_t* buffer, unsigned int* size, const char16_t** error);

/* The library's appender types. */
int __file_app_query(int id, void* out);
int __ods_app_query(int id, void* out);

/* Defined by the module that carries the library: where the library reports
 * its own failures (a printf format and its values). */
void log4x_diagnostic(const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
