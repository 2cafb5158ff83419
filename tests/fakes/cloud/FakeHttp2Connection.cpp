#include "tests/fakes/cloud/FakeHttp2Connection.h"

#include <nghttp2/nghttp2.h>

#include <QTimer>

#include <vector>

namespace {

constexpr qint64 kReadSlice = 256 * 1024;
constexpr qint64 kMaxQueued = 1024 * 1024;  // bytes handed to the socket and not yet sent
// Flow-control windows as large hosts set them: what a client may send ahead on one stream,
// and on the whole connection.
constexpr uint32_t kStreamWindow = 1024 * 1024;
constexpr int32_t kConnectionWindow = 16 * 1024 * 1024;

QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Header fields that belong to an HTTP/1.1 connection: an HTTP/2 message with one is malformed.
bool isConnectionField(const QByteArray& lowerName) {
    return lowerName == "connection" || lowerName == "keep-alive" ||
           lowerName == "transfer-encoding" || lowerName == "upgrade" ||
           lowerName == "proxy-connection";
}

}  // namespace

struct FakeHttp2Connection::Callbacks {
    static FakeHttp2Connection& self(void* user) {
        return *static_cast<FakeHttp2Connection*>(user);
    }
    static bool isRequest(const nghttp2_frame* frame) {
        return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
    }

    static int beginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (!isRequest(frame)) return 0;
        auto stream = std::make_unique<Stream>();
        stream->incoming.request.http2 = true;
        self(user).streams_[frame->hd.stream_id] = std::move(stream);
        return 0;
    }

    static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                      void* user) {
        Stream* stream = self(user).stream(frame->hd.stream_id);
        if (!stream || !isRequest(frame)) return 0;
        FakeIncomingRequest& incoming = stream->incoming;
        const QByteArray key = bytes(name, nameLength);
        const QByteArray text = bytes(value, valueLength);
        if (key == ":method") {
            incoming.request.method = text;
        } else if (key == ":path") {
            incoming.setTarget(text);
        } else if (key == ":authority") {
            incoming.request.headers.insert("host", text);
        } else if (!key.startsWith(':')) {
            incoming.request.headers.insert(key, text);  // HTTP/2 names are lower case
        }
        return 0;
    }

    static int frameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        FakeHttp2Connection& connection = self(user);
        Stream* stream = connection.stream(frame->hd.stream_id);
        if (!stream) return 0;
        const bool lastFrame = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
        if (isRequest(frame)) {
            connection.headersDone(frame->hd.stream_id, *stream, lastFrame);
        } else if (frame->hd.type == NGHTTP2_DATA && lastFrame) {
            connection.requestDone(frame->hd.stream_id, *stream);
        }
        return 0;
    }

    // The session opens the window again as each chunk is taken here (automatic
    // WINDOW_UPDATE): the chunk is stored before this returns.
    static int dataChunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data,
                         size_t size, void* user) {
        FakeHttp2Connection& connection = self(user);
        Stream* stream = connection.stream(id);
        if (!stream || stream->answered) return 0;
        if (const int status =
                stream->incoming.take(reinterpret_cast<const char*>(data), qint64(size)))
            connection.answer(id, *stream, FakeHttpResponse::text(status, "bad request"));
        return 0;
    }

    static int streamClosed(nghttp2_session*, int32_t id, uint32_t, void* user) {
        self(user).streams_.erase(id);
        return 0;
    }

    static ssize_t readBody(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                            uint32_t* flags, nghttp2_data_source* source, void*) {
        auto* stream = static_cast<Stream*>(source->ptr);
        const qint64 size = stream->outgoing.read(reinterpret_cast<char*>(buffer), qint64(length));
        if (size < 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
        if (stream->outgoing.atEnd()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return size;
    }
};

FakeHttp2Connection::FakeHttp2Connection(QObject* parent, const FakeHttpServer::Handler& handler,
                                         QTcpSocket* socket)
    : QObject(parent), handler_(handler), socket_(socket) {
    socket_->setParent(this);
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) qFatal("nghttp2 is out of memory");
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Callbacks::beginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, Callbacks::header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Callbacks::frameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Callbacks::dataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Callbacks::streamClosed);
    const int created = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) qFatal("nghttp2 cannot start a session");

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);

    connect(socket_, &QTcpSocket::readyRead, this, &FakeHttp2Connection::read);
    connect(socket_, &QTcpSocket::bytesWritten, this, &FakeHttp2Connection::flush);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // What came with the end of the TLS handshake was announced before anyone listened.
    QMetaObject::invokeMethod(this, &FakeHttp2Connection::read, Qt::QueuedConnection);
}

FakeHttp2Connection::~FakeHttp2Connection() {
    disconnect(socket_, nullptr, this, nullptr);
    nghttp2_session_del(session_);
}

FakeHttp2Connection::Stream* FakeHttp2Connection::stream(qint32 id) {
    const auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
}

void FakeHttp2Connection::read() {
    while (!closing_ && socket_->bytesAvailable() > 0) {
        const QByteArray data = socket_->read(kReadSlice);
        const ssize_t used = nghttp2_session_mem_recv(
            session_, reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        if (used < 0) {
            close();
            return;
        }
    }
    flush();
}

void FakeHttp2Connection::flush() {
    while (!closing_ && socket_->bytesToWrite() < kMaxQueued) {
        const uint8_t* data = nullptr;
        const ssize_t size = nghttp2_session_mem_send(session_, &data);
        if (size < 0) {
            close();
            return;
        }
        if (size == 0) break;
        socket_->write(reinterpret_cast<const char*>(data), size);
    }
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) close();
}

void FakeHttp2Connection::close() {
    if (closing_) return;
    closing_ = true;
    socket_->disconnectFromHost();
}

void FakeHttp2Connection::headersDone(qint32 id, Stream& stream, bool lastFrame) {
    // No length is needed in HTTP/2 (the stream's end says where the body ends); one that is
    // given lets a large body go straight to disk, and the session checks it against the data.
    const QByteArray length = stream.incoming.request.header("content-length");
    bool ok = true;
    const qint64 size = length.isEmpty() ? -1 : length.toLongLong(&ok);
    const int status = !ok ? 400 : stream.incoming.expectBody(size);
    if (status != 0) {
        answer(id, stream, FakeHttpResponse::text(status, "bad request"));
        return;
    }
    if (lastFrame) requestDone(id, stream);
}

void FakeHttp2Connection::requestDone(qint32 id, Stream& stream) {
    if (stream.answered) return;
    if (const int status = stream.incoming.finish()) {
        answer(id, stream, FakeHttpResponse::text(status, "bad request"));
        return;
    }
    const FakeHttpResponse response = handler_(stream.incoming.request);
    if (response.delayMs <= 0) {
        answer(id, stream, response);
        return;
    }
    stream.answered = true;  // nothing more is taken for it meanwhile
    QTimer::singleShot(response.delayMs, this, [this, id, response] {
        // The client may have reset the stream meanwhile.
        if (Stream* waiting = this->stream(id)) {
            answer(id, *waiting, response);
            flush();
        }
    });
}

void FakeHttp2Connection::answer(qint32 id, Stream& stream, const FakeHttpResponse& response) {
    stream.answered = true;
    stream.outgoing = {};
    if (response.cut) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
        return;
    }
    if (!stream.outgoing.open(response)) {
        answer(id, stream, FakeHttpResponse::text(500, "content missing"));
        return;
    }
    std::vector<std::pair<QByteArray, QByteArray>> fields{
        {":status", QByteArray::number(response.status)},
        {"content-length", QByteArray::number(stream.outgoing.size())}};
    for (const auto& [name, value] : response.headers) {
        const QByteArray lowerName = name.toLower();  // upper case is malformed in HTTP/2
        if (!isConnectionField(lowerName)) fields.emplace_back(lowerName, value);
    }
    std::vector<nghttp2_nv> list;
    for (auto& [name, value] : fields) {
        list.push_back({reinterpret_cast<uint8_t*>(name.data()),
                        reinterpret_cast<uint8_t*>(value.data()), size_t(name.size()),
                        size_t(value.size()), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider body;
    body.source.ptr = &stream;
    body.read_callback = Callbacks::readBody;
    // Copies the fields; the body is read out as the socket takes it (flush()).
    nghttp2_submit_response(session_, id, list.data(), list.size(),
                            stream.outgoing.size() > 0 ? &body : nullptr);
}
