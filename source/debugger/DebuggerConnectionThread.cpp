// The server thread's socket loop and its queues. The loop waits in poll() on
// the listening sockets, the client and a wake-up descriptor instead of
// spinning: a queued message or a stop request wakes it at once, and a pass
// that left work (a further message in the input, a queued message) runs the
// next one without waiting. One incoming message is handled and one outgoing
// message framed per pass, so both keep their order.
#include "debugger/DebuggerConnectionThread.h"
#include "debugger/DebugAdapterBody.h"
#include "debugger/DebugAdapterFraming.h"
#include "debugger/DebuggerConnection.h"
#include <algorithm>
#include <exception>
#include <asio.hpp>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {
constexpr int kIdleWaitMs = 400;   // no client: how often the lost-client reset runs
constexpr int kBusyWaitMs = 50;    // client connected, nothing to do
constexpr int kSendTimeoutMs = 2000; // a client that reads nothing for this long is dropped
constexpr size_t kReadBlock = 1024;
}

struct DebuggerSockets {
    asio::io_context io;
    asio::ip::tcp::acceptor v4{io}, v6{io};
    asio::ip::tcp::socket client{io};
    // Guards wakeFd against its close: a waker on another thread must never
    // write to a descriptor that has been closed (and perhaps reused).
    std::mutex wakeMutex;
    int wakeFd = -1;
};

DebuggerConnectionThread::DebuggerConnectionThread(DebuggerConnection* connection, int port)
    : wxThread(wxTHREAD_JOINABLE), connection(connection), requestedPort(port),
      sockets(std::make_unique<DebuggerSockets>())
{
    sockets->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    InitConsoleCommands();
}

DebuggerConnectionThread::~DebuggerConnectionThread()
{
    asio::error_code ec;
    sockets->v4.close(ec);
    sockets->v6.close(ec);
    if (sockets->client.is_open()) {
        sockets->client.shutdown(asio::socket_base::shutdown_both, ec);
        sockets->client.close(ec);
    }
    {
        std::lock_guard<std::mutex> lock(sockets->wakeMutex);
        if (sockets->wakeFd >= 0)
            close(sockets->wakeFd);
        sockets->wakeFd = -1;
    }
    DiscardQueuedMessages();
    connection->thread.store(nullptr);
}

void DebuggerConnectionThread::Wake()
{
    std::lock_guard<std::mutex> lock(sockets->wakeMutex);
    const uint64_t one = 1;
    if (sockets->wakeFd >= 0)
        (void)!write(sockets->wakeFd, &one, sizeof one);
}

// The flag is set under the wake lock: once the loop sees it the thread may end
// and free itself, and its destructor takes the same lock first, so this call
// is done with the object before it goes.
void DebuggerConnectionThread::RequestStop()
{
    std::lock_guard<std::mutex> lock(sockets->wakeMutex);
    stopRequested.store(true);
    const uint64_t one = 1;
    if (sockets->wakeFd >= 0)
        (void)!write(sockets->wakeFd, &one, sizeof one);
}

// ---- queue ----

void DebuggerConnectionThread::QueueMessage(std::unique_ptr<DebugAdapterEncodable> message)
{
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        messageQueue.push_back(std::move(message));
    }
    Wake();
}

std::unique_ptr<DebugAdapterEncodable> DebuggerConnectionThread::PopMessage()
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    if (messageQueue.empty())
        return nullptr;
    auto message = std::move(messageQueue.front());
    messageQueue.pop_front();
    return message;
}

void DebuggerConnectionThread::DiscardQueuedMessages()
{
    while (PopMessage()) {
    }
}

void DebuggerConnectionThread::SendResponse(Json::Value body, const std::string& message,
                                            std::unique_ptr<DebugAdapterRequest> request)
{
    if (!request)
        return;
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    auto response = std::make_unique<DebugAdapterResponse>();
    response->request_seq = request->seq;
    response->command = request->command;
    response->success = message.empty();
    response->message = message;
    response->body = std::move(body);
    response->client = request->client;
    QueueMessage(std::move(response));
}

void DebuggerConnectionThread::SendEvent(Json::Value body, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    auto event = std::make_unique<DebugAdapterEvent>();
    event->event = name;
    event->body = std::move(body);
    QueueMessage(std::move(event));
}

void DebuggerConnectionThread::SendOutput(std::string output, OutputCategory category)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    auto event = std::make_unique<DebugAdapterOutputEvent>();
    event->category = category;
    event->output = std::move(output);
    QueueMessage(std::move(event));
}

// ---- session paths ----

void DebuggerConnectionThread::SetSessionPaths(const std::string& game, const std::string& source,
                                               const std::string& sdk)
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    gamePath = game;
    sourcePath = source;
    sdkPath = sdk;
    sessionPathsKnown.store(true);
    Wake(); // breakpoints that came first are answered now
}

std::string DebuggerConnectionThread::GetGamePath()
{
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        path = gamePath;
    }
    if (path.empty())
        return path;
    const wxString text = wxString::FromUTF8(path);
    // A bundle folder named without its trailing separator stays whole; any
    // other path gives its folder (a file inside a bundle gives the bundle).
    const wxFileName name = wxFileName::DirExists(text) ? wxFileName::DirName(text) : wxFileName(text);
    return name.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR).utf8_string();
}

std::string DebuggerConnectionThread::GetSourcePath()
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return sourcePath;
}

std::string DebuggerConnectionThread::GetSdkPath()
{
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return sdkPath;
}

// ---- session operations ----

void DebuggerConnectionThread::ResumeExecution(bool clearAll, bool release)
{
    nextVariableSlot = 1;
    variableSlots.clear();
    connection->ResetState(clearAll);
    if (release)
        connection->ReleaseStop();
}

void DebuggerConnectionThread::QueueStep(const StepCommand& step)
{
    nextVariableSlot = 1;
    variableSlots.clear();
    connection->ResetState(false);
    connection->PushStep(step);
    connection->ReleaseStop();
}

void DebuggerConnectionThread::ResetForLostClient()
{
    nextVariableSlot = 1;
    variableSlots.clear();
    connection->ResetState(true);
    connection->ReleaseStop();
}

// ---- bytes ----

// Consumed bytes are dropped from the front only now and then, so many small
// messages in one long read cost linear time, not a move of the rest each.
void DebuggerConnectionThread::Consume(uint64_t count)
{
    inputStart += count;
    if (inputStart == inputBuffer.GetSize()) {
        inputBuffer.Clear();
        inputStart = 0;
    } else if (inputStart > 65536 && inputStart * 2 > inputBuffer.GetSize()) {
        inputBuffer.Erase(0, inputStart);
        inputStart = 0;
    }
}

bool DebuggerConnectionThread::ProcessNextMessage()
{
    using namespace DebugAdapterFraming;
    const uint8_t* front = inputBuffer.GetData() ? inputBuffer.GetData() + inputStart : nullptr;
    if (skippingBody) {
        bool found = false;
        Consume(SkipToHeader(front, inputBuffer.GetSize() - inputStart, &found));
        if (!found)
            return true;
        skippingBody = false;
        front = inputBuffer.GetData() ? inputBuffer.GetData() + inputStart : nullptr;
    }
    const struct Frame frame = FindFrame(front, inputBuffer.GetSize() - inputStart);
    switch (frame.status) {
    case Status::NeedMore:
        if (frame.headerLength)
            inputBuffer.Reserve(inputStart + frame.headerLength + frame.bodyLength); // one allocation for a long body
        return true;
    case Status::Reset:
        wxLogMessage("Debugger: message too large, connection closed.");
        return false;
    case Status::NoLength:
        // Its body has no known end: drop it up to the next header.
        wxLogMessage("Debugger: message without Content-Length ignored.");
        Consume(frame.headerLength);
        skippingBody = true;
        return true;
    case Status::Message:
        break;
    }
    const char* body = reinterpret_cast<const char*>(front) + frame.headerLength;
    Json::Value value;
    const DebugAdapterBody::Result read = DebugAdapterBody::Parse(body, size_t(frame.bodyLength), &value);
    Consume(frame.headerLength + frame.bodyLength);
    if (read == DebugAdapterBody::Result::TooDeep) {
        wxLogMessage("Debugger: message nested more than %d deep ignored.", DebugAdapterBody::kMaxDepth);
        return true;
    }
    if (read != DebugAdapterBody::Result::Read) {
        wxLogMessage("Debugger: Could not parse json.");
        return true;
    }
    if (auto message = DebugAdapterMessage::Decode(value))
        ReceivedMessage(std::move(message));
    return true;
}

void DebuggerConnectionThread::ReceivedMessage(std::unique_ptr<DebugAdapterMessage> message)
{
    if (message->type == DARequest) {
        auto request = std::unique_ptr<DebugAdapterRequest>(static_cast<DebugAdapterRequest*>(message.release()));
        request->client = clientNumber;
        ReceivedRequest(std::move(request));
        return;
    }
    wxLogMessage("Debug Connection: Unhandled adapter message type: %d", int(message->type));
}

bool DebuggerConnectionThread::WriteNextMessage()
{
    auto message = PopMessage();
    if (!message)
        return false;
    // A reply to a client that has gone (a request answered only after the
    // game left a stop) must not reach its successor, whose request numbers
    // it could match.
    if (const auto* response = dynamic_cast<const DebugAdapterResponse*>(message.get()))
        if (response->client != clientNumber)
            return true;
    uint32_t seq;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        seq = nextSeq++;
    }
    message->seq = seq;
    const std::string framed = DebugAdapterFraming::FrameBody(message->Payload());
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    outputBuffer.Append(framed.data(), framed.size());
    return true;
}

bool DebuggerConnectionThread::HasPendingWork()
{
    using DebugAdapterFraming::Status;
    const uint8_t* front = inputBuffer.GetData() ? inputBuffer.GetData() + inputStart : nullptr;
    const uint64_t size = inputBuffer.GetSize() - inputStart;
    if (skippingBody) {
        bool header = false;
        DebugAdapterFraming::SkipToHeader(front, size, &header);
        if (header)
            return true;
    } else if (DebugAdapterFraming::FindFrame(front, size).status != Status::NeedMore) {
        return true;
    }
    if (outputBuffer.GetSize() > 0)
        return true;
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return !messageQueue.empty();
}

void DebuggerConnectionThread::DropClient(const char* why)
{
    asio::error_code ec;
    if (sockets->client.is_open()) {
        sockets->client.shutdown(asio::socket_base::shutdown_both, ec);
        sockets->client.close(ec);
    }
    inputBuffer.Clear();
    inputStart = 0;
    skippingBody = false;
    earlyBreakpoints.clear(); // nobody to answer
    outputBuffer.Clear(); // a half-written frame must not reach the next client
    if (why)
        wxLogMessage("Debugger: %s", why);
}

// The output buffer is appended to (WriteNextMessage) and drained only on this
// thread, so it is read here without the queue lock.
bool DebuggerConnectionThread::FlushOutput()
{
    asio::ip::tcp::socket& client = sockets->client;
    while (client.is_open() && outputBuffer.GetSize() > 0) {
        asio::error_code ec;
        const size_t n = client.write_some(asio::buffer(outputBuffer.GetData(), outputBuffer.GetSize()), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            pollfd p{client.native_handle(), POLLOUT, 0};
            if (poll(&p, 1, kSendTimeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP))) {
                DropClient("the client stopped reading, connection closed.");
                return false;
            }
            continue;
        }
        if (ec) {
            DropClient("connection lost.");
            return false;
        }
        outputBuffer.Erase(0, n);
    }
    return client.is_open();
}

wxThread::ExitCode DebuggerConnectionThread::Entry()
{
    pthread_setname_np(pthread_self(), "Debugger Thread");
    DebuggerSockets& s = *sockets;
    auto listenOn = [](asio::ip::tcp::acceptor& acceptor, const asio::ip::address& address, int port) {
        asio::error_code ec;
        const asio::ip::tcp::endpoint endpoint(address, uint16_t(port));
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec && address.is_v6())
            acceptor.set_option(asio::ip::v6_only(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(4, ec);
        if (!ec)
            acceptor.non_blocking(true, ec);
        if (ec) {
            acceptor.close(ec);
            return false;
        }
        return true;
    };
    // Loopback addresses literally: a name could resolve to something else.
    if (listenOn(s.v4, asio::ip::address_v4::loopback(), requestedPort)) {
        asio::error_code ec;
        boundPort.store(s.v4.local_endpoint(ec).port());
        listenOn(s.v6, asio::ip::address_v6::loopback(), boundPort.load()); // no IPv6: v4 alone
    } else {
        wxLogMessage("Could not start debug service on port %d.", requestedPort);
    }

    while (!stopRequested.load() && !TestDestroy()) {
        for (asio::ip::tcp::acceptor* acceptor : {&s.v4, &s.v6}) {
            if (!acceptor->is_open())
                continue;
            asio::error_code ec;
            asio::ip::tcp::socket incoming(s.io);
            acceptor->accept(incoming, ec);
            if (ec)
                continue;
            incoming.non_blocking(true, ec);
            if (s.client.is_open())
                DropClient(nullptr); // the newcomer takes over; the session stays as it is
            s.client = std::move(incoming);
            ++clientNumber;
            sessionPathsKnown.store(false); // its breakpoints wait for its own launch or attach
        }
        bool busy = false;
        if (s.client.is_open()) {
            uint8_t block[kReadBlock];
            while (s.client.is_open() &&
                   inputBuffer.GetSize() - inputStart <= DebugAdapterFraming::kMaxBody + DebugAdapterFraming::kMaxHeader) {
                asio::error_code ec;
                const size_t n = s.client.read_some(asio::buffer(block), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again)
                    break;
                if (ec) { // end of stream or a failed read: the client is gone
                    DropClient(ec == asio::error::eof ? "client disconnected." : "connection lost.");
                    break;
                }
                // ByteBuffer grows exactly; doubling keeps a long body's reads linear.
                if (inputBuffer.GetCapacity() < inputBuffer.GetSize() + n)
                    inputBuffer.Reserve(std::max<uint64_t>(inputBuffer.GetCapacity() * 2, inputBuffer.GetSize() + n));
                inputBuffer.Append(block, n);
            }
            // One bad message must not end the server: whatever escapes its
            // handling is logged and the message is gone.
            try {
                if (sessionPathsKnown.load() && !earlyBreakpoints.empty())
                    AnswerEarlyBreakpoints(true);
                if (s.client.is_open() && !ProcessNextMessage())
                    DropClient(nullptr);
            } catch (const std::exception& e) {
                wxLogMessage("Debugger: a message failed: %s", e.what());
            } catch (...) {
                wxLogMessage("Debugger: a message failed.");
            }
            FlushOutput();
            if (s.client.is_open())
                WriteNextMessage();
            busy = s.client.is_open() && HasPendingWork();
        } else if (connection->IsAttached() || connection->IsStopped()) {
            ResetForLostClient();
        }
        // Wait for a client, input, a queued message or the stop.
        pollfd fds[4];
        int count = 0;
        const short clientEvents = outputBuffer.GetSize() > 0 ? POLLIN | POLLOUT : POLLIN;
        for (asio::ip::tcp::acceptor* acceptor : {&s.v4, &s.v6})
            if (acceptor->is_open())
                fds[count++] = {acceptor->native_handle(), POLLIN, 0};
        if (s.client.is_open())
            fds[count++] = {s.client.native_handle(), clientEvents, 0};
        if (s.wakeFd >= 0)
            fds[count++] = {s.wakeFd, POLLIN, 0};
        if (!busy && !stopRequested.load()) {
            poll(fds, nfds_t(count), s.client.is_open() ? kBusyWaitMs : kIdleWaitMs);
            uint64_t drained;
            if (s.wakeFd >= 0)
                (void)!read(s.wakeFd, &drained, sizeof drained);
        }
    }
    // Write out what is still queued (the final "terminated" among it).
    while (s.client.is_open()) {
        const bool framed = WriteNextMessage();
        if (!FlushOutput() || !framed)
            break;
    }
    return 0;
}
