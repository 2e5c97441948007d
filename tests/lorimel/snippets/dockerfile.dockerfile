# Build stage
FROM golang:1.22 AS build
ARG VERSION=1.0
ENV CGO_ENABLED=0 GOOS="linux"
WORKDIR /src
COPY --chown=app:app . .
RUN go build -o /out/app ./cmd/app && \
    strip /out/app

FROM alpine:3.19
EXPOSE 8080
USER app
ENTRYPOINT ["/app", "--port", "8080"]
CMD echo "started $VERSION"
