// What a client keeps on the server, counted against MaxStoredBytes: its links with their
// ComParam values and tables, and the requests of its repeating ComPrimitives. Everything of a
// client ends with it; a request that would keep more than the bound is refused and keeps nothing.
#include <string>
#include <utility>

#include "simulators/ZorvEmbServer/Server.h"
#include "simulators/ZorvEmbServer/Wire.h"

namespace zorvemb {

uint32_t Server::store(int fd, uint32_t code, std::size_t freed, std::size_t added) {
    Client& client = clients_.at(fd);
    const std::size_t kept = client.stored - freed;
    if (added > freed && added - freed > MaxStoredBytes - client.stored)
        return refuse(fd, code, "the client would keep more than " + std::to_string(MaxStoredBytes) + " bytes");
    client.stored = kept + added;
    return 0;
}

void Server::release(int fd, std::size_t freed) {
    const auto client = clients_.find(fd);
    if (client != clients_.end()) client->second.stored -= freed;
}

void Server::putParam(Link& link, uint32_t id, Bytes value) {
    const auto [param, added] = link.params.try_emplace(id);
    if (!added) link.stored -= param->second.size() + EntryBytes;
    link.stored += value.size() + EntryBytes;
    param->second = std::move(value);
}

void Server::putTable(Link& link, Bytes table) {
    link.stored = link.stored - link.table.size() + table.size();
    link.table = std::move(table);
}

uint32_t Server::createLink(int fd, uint32_t hCLL, uint32_t hMod) {
    std::map<uint32_t, Link>& links = clients_.at(fd).links;
    const auto kept = links.find(hCLL);
    Link link = kept != links.end() ? kept->second : Link{};
    link.hMod = hMod;
    for (const Bytes& param : scenario_.comparams) putParam(link, get32(param, 4), param);
    const uint32_t status = store(fd, 0x420D, kept != links.end() ? kept->second.stored : 0, link.stored);
    if (status == 0) links[hCLL] = std::move(link);
    return status;
}

}  // namespace zorvemb
