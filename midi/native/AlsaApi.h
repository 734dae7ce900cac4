#pragma once

#include <alsa/asoundlib.h>

namespace midi
{
    /** The alsa-lib functions the Linux port layer calls, as one table: the
        library's own (systemAlsa) in the product, a stand-in sequencer in the
        tests. Each entry has the library function's signature; the pure
        event helpers (the snd_seq_ev_* macros, snd_midi_event_*,
        snd_strerror) touch no device and are called directly. */
    struct AlsaFunctions
    {
        int (*seqOpen) (snd_seq_t**, const char*, int, int);
        int (*seqClose) (snd_seq_t*);
        int (*setClientName) (snd_seq_t*, const char*);
        int (*clientId) (snd_seq_t*);
        int (*queryNextClient) (snd_seq_t*, snd_seq_client_info_t*);
        int (*queryNextPort) (snd_seq_t*, snd_seq_port_info_t*);
        int (*getAnyClientInfo) (snd_seq_t*, int, snd_seq_client_info_t*);
        int (*createSimplePort) (snd_seq_t*, const char*, unsigned int, unsigned int);
        int (*deleteSimplePort) (snd_seq_t*, int);
        int (*connectFrom) (snd_seq_t*, int, int, int);
        int (*connectTo) (snd_seq_t*, int, int, int);
        int (*eventOutputDirect) (snd_seq_t*, snd_seq_event_t*);
        int (*eventInput) (snd_seq_t*, snd_seq_event_t**);
        int (*pollDescriptorsCount) (snd_seq_t*, short);
        int (*pollDescriptors) (snd_seq_t*, struct pollfd*, unsigned int, short);

        int (*clientInfoMalloc) (snd_seq_client_info_t**);
        void (*clientInfoFree) (snd_seq_client_info_t*);
        void (*clientInfoSetClient) (snd_seq_client_info_t*, int);
        int (*clientInfoGetClient) (const snd_seq_client_info_t*);
        snd_seq_client_type_t (*clientInfoGetType) (const snd_seq_client_info_t*);
        int (*clientInfoGetCard) (const snd_seq_client_info_t*);
        const char* (*clientInfoGetName) (snd_seq_client_info_t*);

        int (*portInfoMalloc) (snd_seq_port_info_t**);
        void (*portInfoFree) (snd_seq_port_info_t*);
        void (*portInfoSetClient) (snd_seq_port_info_t*, int);
        void (*portInfoSetPort) (snd_seq_port_info_t*, int);
        int (*portInfoGetPort) (const snd_seq_port_info_t*);
        unsigned int (*portInfoGetCapability) (const snd_seq_port_info_t*);
        const char* (*portInfoGetName) (const snd_seq_port_info_t*);

        int (*cardGetLongname) (int, char**);
        int (*setErrorHandler) (snd_lib_error_handler_t);
    };

    /** alsa-lib's own functions. */
    const AlsaFunctions& systemAlsa();
} // namespace midi
