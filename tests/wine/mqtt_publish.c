/* Publishes one message, QoS 1, through the Windows build of libmosquitto, as TELVORA's sharing desk will:
 * connect_async and the library's own network thread (mosquitto_loop_start, winpthreads on Windows),
 * the callbacks on that thread, the acknowledgement awaited. With a CA file, over TLS (OpenSSL), checking
 * the broker's certificate and host name. scripts/windows-mqtt.sh --check runs it under wine.
 *   mqtt_publish HOST PORT TOPIC [CAFILE]
 * Exit status 0 once the broker has acknowledged the message; 1 on an error, or with none in 60 s. */
#include <mosquitto.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct state {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    const char *topic;
    int tls;
    int mid;
    int acknowledged;
    int failed;
};

static void finish(struct state *s, int failed)
{
    pthread_mutex_lock(&s->lock);
    if (failed)
        s->failed = 1;
    else
        s->acknowledged = 1;
    pthread_cond_signal(&s->changed);
    pthread_mutex_unlock(&s->lock);
}

static void on_connect(struct mosquitto *mosq, void *data, int rc)
{
    struct state *s = data;
    printf("connected: %s\n", mosquitto_connack_string(rc));
    if (rc != 0) {
        finish(s, 1);
        return;
    }
    char payload[160];
    snprintf(payload, sizeof payload, "one message from the Windows libmosquitto (%s)", s->tls ? "TLS" : "plain");
    pthread_mutex_lock(&s->lock);
    const int result = mosquitto_publish(mosq, &s->mid, s->topic, (int)strlen(payload), payload, 1, false);
    pthread_mutex_unlock(&s->lock);
    if (result != MOSQ_ERR_SUCCESS) {
        printf("publish: %s\n", mosquitto_strerror(result));
        finish(s, 1);
    }
}

static void on_publish(struct mosquitto *mosq, void *data, int mid)
{
    struct state *s = data;
    (void)mosq;
    pthread_mutex_lock(&s->lock);
    const int ours = mid == s->mid;
    pthread_mutex_unlock(&s->lock);
    if (ours) {
        printf("acknowledged: message %d on %s\n", mid, s->topic);
        finish(s, 0);
    }
}

/* The library's errors (a refused TLS handshake is only seen here: the thread goes on trying) end it. */
static void on_log(struct mosquitto *mosq, void *data, int level, const char *text)
{
    (void)mosq;
    if (level == MOSQ_LOG_ERR) {
        printf("error: %s\n", text);
        finish(data, 1);
    }
}

static void on_disconnect(struct mosquitto *mosq, void *data, int rc)
{
    (void)mosq;
    (void)data;
    printf("disconnected: %s\n", mosquitto_strerror(rc));
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: mqtt_publish HOST PORT TOPIC [CAFILE]\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    const char *ca = argc == 5 && argv[4][0] != '\0' ? argv[4] : NULL;
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    printf("libmosquitto %d.%d.%d, %s\n", major, minor, revision, ca ? "TLS" : "plain");

    struct state s = { .topic = argv[3], .tls = ca != NULL, .mid = -1 };
    pthread_mutex_init(&s.lock, NULL);
    pthread_cond_init(&s.changed, NULL);

    mosquitto_lib_init();
    struct mosquitto *mosq = mosquitto_new(NULL, true, &s);
    if (!mosq) {
        printf("mosquitto_new failed\n");
        return 1;
    }
    mosquitto_connect_callback_set(mosq, on_connect);
    mosquitto_publish_callback_set(mosq, on_publish);
    mosquitto_disconnect_callback_set(mosq, on_disconnect);
    mosquitto_log_callback_set(mosq, on_log);
    int rc = MOSQ_ERR_SUCCESS;
    if (ca)
        rc = mosquitto_tls_set(mosq, ca, NULL, NULL, NULL, NULL);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_start(mosq);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_connect_async(mosq, argv[1], atoi(argv[2]), 30);
    if (rc != MOSQ_ERR_SUCCESS) {
        printf("set-up failed: %s\n", mosquitto_strerror(rc));
        return 1;
    }

    /* The library's thread does the rest; 60 s is far beyond a publish on loopback. */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 60;
    pthread_mutex_lock(&s.lock);
    while (!s.acknowledged && !s.failed)
        if (pthread_cond_timedwait(&s.changed, &s.lock, &until) != 0)
            break;
    const int ok = s.acknowledged;
    pthread_mutex_unlock(&s.lock);

    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    if (!ok)
        printf("no acknowledgement\n");
    return ok ? 0 : 1;
}
