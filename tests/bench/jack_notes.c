/* The jalv benchmark's player (tests/bench/jalv_bench.sh): a JACK client that
 * connects its MIDI output to every other client's MIDI input, strikes 16
 * notes every 2 s (released just before the next strike) and counts the
 * server's xruns. SIGUSR1 prints "xruns N" (the count so far); it runs until
 * stopped (SIGINT or SIGTERM) and then prints the count once more. */
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static jack_port_t* out;
static volatile sig_atomic_t stop, tell;
static volatile int xruns;
static jack_nframes_t period, until;
static int held;

static int onXrun(void* arg) {
    (void) arg;
    ++xruns;
    return 0;
}

static int process(jack_nframes_t n, void* arg) {
    (void) arg;
    void* buf = jack_port_get_buffer(out, n);
    jack_midi_clear_buffer(buf);
    /* `until`: frames from this block's start to the next strike or release. */
    while (until < n) {
        /* 16 notes from E2 up in minor thirds, as the editor benchmark plays. */
        for (int v = 0; v < 16; ++v) {
            unsigned char* m = jack_midi_event_reserve(buf, until, 3);
            if (m == NULL) break;
            m[0] = held ? 0x80 : 0x90;
            m[1] = (unsigned char) (40 + 3 * v);
            m[2] = held ? 64 : 100;
        }
        held = !held;
        until += held ? 2 * period - 64 : 64;
    }
    until -= n;
    return 0;
}

static void onSignal(int s) {
    if (s == SIGUSR1)
        tell = 1;
    else
        stop = 1;
}

int main(void) {
    jack_client_t* c = jack_client_open("quor-notes", JackNoStartServer, NULL);
    if (c == NULL) {
        fprintf(stderr, "jack_notes: no JACK server\n");
        return 1;
    }
    period = jack_get_sample_rate(c);
    out = jack_port_register(c, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(c, process, NULL);
    jack_set_xrun_callback(c, onXrun, NULL);
    if (out == NULL || jack_activate(c) != 0) {
        fprintf(stderr, "jack_notes: cannot start\n");
        return 1;
    }
    const char** ins = jack_get_ports(c, NULL, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    int connected = 0;
    for (int i = 0; ins != NULL && ins[i] != NULL; ++i)
        if (strncmp(ins[i], "quor-notes:", 11) != 0 && jack_connect(c, jack_port_name(out), ins[i]) == 0) ++connected;
    jack_free(ins);
    if (connected == 0) fprintf(stderr, "jack_notes: no MIDI input to play into\n");
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGUSR1, onSignal);
    int reported = 0;
    while (!stop) {
        usleep(100000);
        if (tell) {
            tell = 0;
            printf("xruns %d\n", xruns);
            fflush(stdout);
        }
        if (!reported && connected > 0) {
            printf("playing into %d MIDI input(s)\n", connected);
            fflush(stdout);
            reported = 1;
        }
    }
    printf("xruns %d\n", xruns);
    fflush(stdout);
    jack_client_close(c);
    return 0;
}
