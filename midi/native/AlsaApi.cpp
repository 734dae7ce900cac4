/*
 * Ties the table of sequencer calls to alsa-lib itself, so that code holding an AlsaFunctions
 * reference reaches the real library.
 */
#include "midi/native/AlsaApi.h"

namespace midi
{
    const AlsaFunctions& systemAlsa()
    {
        // Filled by position: the order must follow the struct's members. Neighbours of one
        // signature, such as connectFrom and connectTo, would change places without a compile
        // error. Static, so the reference returned stays valid after the call.
        static const AlsaFunctions functions {
            snd_seq_open, snd_seq_close, snd_seq_set_client_name, snd_seq_client_id,
            snd_seq_query_next_client, snd_seq_query_next_port, snd_seq_get_any_client_info,
            snd_seq_create_simple_port, snd_seq_delete_simple_port, snd_seq_connect_from, snd_seq_connect_to,
            snd_seq_event_output_direct, snd_seq_event_input, snd_seq_poll_descriptors_count, snd_seq_poll_descriptors,
            snd_seq_client_info_malloc, snd_seq_client_info_free, snd_seq_client_info_set_client,
            snd_seq_client_info_get_client, snd_seq_client_info_get_type, snd_seq_client_info_get_card,
            snd_seq_client_info_get_name,
            snd_seq_port_info_malloc, snd_seq_port_info_free, snd_seq_port_info_set_client, snd_seq_port_info_set_port,
            snd_seq_port_info_get_port, snd_seq_port_info_get_capability, snd_seq_port_info_get_name,
            snd_card_get_longname, snd_lib_error_set_handler
        };
        return functions;
    }
} // namespace midi
